#include "webview/environment.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/app.h"
#include "webview/engine_loader.h"
#include "framework/language.h"
#include "webview/missing_runtime_dialog.h"

namespace tarvisk::webview {
namespace {

class environment final : public framework::web_view_environment {
 public:
  explicit environment(const context::app_context& context)
      : folders_(profile_folders_for(context.identifier())) {}

  void check_runtime(framework::engine_settings framework_part) override {
    engine_ = load_engine();
    settings_ = std::move(framework_part);
  }

  void create_view(framework::engine_view_client& client, const framework::view_setup& labels,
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
    engine_->create_view(labels, client, std::move(ready));
  }

 private:
  profile_folders folders_;
  framework::engine_settings settings_;
  bool started_ = false;
  bool profile_warned_ = false;
  framework::engine* engine_ = nullptr;  // lives as long as the process
};

}  // namespace

tarvisk::status create_profile_folders(const profile_folders& folders) {
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    if (g_mkdir_with_parents(folder->c_str(), 0700) != 0) {
      int code = errno;
      return error{"failed to create the folder \"" + *folder + "\": " + std::strerror(code)};
    }
  }
  return ok_status();
}

tarvisk::status check_profile_writable(const profile_folders& folders) {
  for (const std::string* folder : {&folders.data, &folders.cache}) {
    g_autofree char* probe = g_build_filename(folder->c_str(), ".write-check-XXXXXX", nullptr);
    int fd = g_mkstemp_full(probe, O_RDWR, 0600);
    if (fd < 0) {
      int code = errno;
      return error{"the profile folder \"" + *folder + "\" cannot be written: " +
                   std::strerror(code)};
    }
    close(fd);
    g_unlink(probe);
  }
  // The engine's cookie store, once it exists, must be writable too.
  g_autofree char* cookies = g_build_filename(folders.data.c_str(), kCookieFileName, nullptr);
  if (g_access(cookies, F_OK) == 0 && g_access(cookies, W_OK) != 0) {
    int code = errno;
    return error{"the profile folder \"" + folders.data + "\" cannot be written: " +
                 std::strerror(code)};
  }
  return ok_status();
}

std::unique_ptr<framework::web_view_environment> make_environment(
    const context::app_context& context) {
  return std::make_unique<environment>(context);
}

}  // namespace tarvisk::webview
