// The web view environment, the same on every system: the profile's folders made before each
// view, the engine asked once whether it can run, the missing-runtime answer, and the engine
// started once with the profile and the user's languages before the first view.
#include "webview/environment.h"

#include <cstdio>

#include "framework/app.h"
#include "framework/language.h"
#include "platform/platform.h"
#include "webview/missing_runtime_dialog.h"

namespace tarvisk::webview {
namespace {

class environment final : public framework::web_view_environment {
 public:
  explicit environment(const context::app_context& context)
      : folders_(profile_folders_for(context.identifier())) {}

  void check_runtime(framework::engine_settings framework_part) override {
    engine_ = load_system_engine();
    settings_ = std::move(framework_part);
  }

  void create_view(const framework::view_setup& setup, framework::engine_view_client& client,
                   framework::view_ready ready) override {
    if (status created = create_profile_folders(folders_); !created)
      return ready(created.failure());
    // Said once: the session goes on, but what it stores is gone after it.
    if (!profile_warned_) {
      if (status writable = check_profile_writable(folders_); !writable) {
        profile_warned_ = true;
        std::fprintf(stderr, "%s %s; cookies, logins and site data will not be kept\n",
                     framework::kLogTag, writable.message().c_str());
        std::fflush(stderr);
      }
    }
    if (!engine_) {
      show_missing_runtime_dialog();
      return ready(error{kMissingRuntimeError});
    }
    platform::follow_system_theme();
    if (!started_) {
      settings_.data_dir = folders_.data;
      settings_.cache_dir = folders_.cache;
      settings_.languages = framework::user_languages();
      settings_.spelling_languages = framework::spelling_languages(settings_.languages);
      if (status started = engine_->start(settings_); !started)
        return ready(started.failure());
      started_ = true;
    }
    engine_->create_view(setup, client, std::move(ready));
  }

 private:
  profile_folders folders_;
  framework::engine_settings settings_;
  bool started_ = false;
  bool profile_warned_ = false;
  std::shared_ptr<framework::engine> engine_;  // none: no usable runtime
};

}  // namespace

std::unique_ptr<framework::web_view_environment> make_environment(
    const context::app_context& context) {
  return std::make_unique<environment>(context);
}

}  // namespace tarvisk::webview
