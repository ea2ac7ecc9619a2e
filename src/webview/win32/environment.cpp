// The web view environment on Windows: the engine's loader asked once whether a runtime is
// installed, the user data folder under the user's local application data, the user's
// interface language, and the WebView2 engine that makes every view.
#include "webview/environment.h"

#include <windows.h>

#include <shlobj.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "webview/missing_runtime_dialog.h"
#include "webview/webview2/com.h"
#include "webview/webview2/loader.h"
#include "webview/webview2/webview2_engine.h"

namespace tarvisk::webview {
namespace {

// Creates `folder` with its missing parents.
status create_folder(const std::wstring& folder) {
  const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS) return ok_status();
  return error{"failed to create the folder \"" + webview2::narrow(folder.c_str()) +
               "\": " + webview2::describe(HRESULT_FROM_WIN32(static_cast<DWORD>(created)))};
}

// The user's interface language as a locale name; neutral names ("en") are allowed.
std::string user_language() {
  wchar_t name[32] = {};
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, 32,
                       LOCALE_ALLOW_NEUTRAL_NAMES) == 0)
    return {};
  return webview2::narrow(name);
}

class win32_environment final : public framework::web_view_environment {
 public:
  explicit win32_environment(const context::app_context& context)
      : identifier_(context.identifier()) {}

  void check_runtime(framework::engine_settings framework_part) override {
    settings_ = std::move(framework_part);
    if (const webview2::loader* loader = webview2::load_loader();
        loader && webview2::runtime_installed(*loader))
      engine_ = webview2::make_engine(*loader);
  }

  void create_view(framework::engine_view_client& client, const framework::view_setup& setup,
                   framework::view_ready ready) override {
    // Without a known local application data folder the engine chooses its own.
    const std::wstring folder = webview2::widen(profile_folders_for(identifier_).data);
    if (!folder.empty()) {
      if (status created = create_folder(folder); !created) return ready(created.failure());
    }
    if (!engine_) {
      show_missing_runtime_dialog();
      return ready(error{kMissingRuntimeError});
    }
    if (!started_) {
      settings_.data_dir = webview2::narrow(folder.c_str());
      settings_.languages = {user_language()};
      if (status started = engine_->start(settings_); !started)
        return ready(started.failure());
      started_ = true;
    }
    engine_->create_view(setup, client, std::move(ready));
  }

 private:
  std::string identifier_;
  framework::engine_settings settings_;
  std::unique_ptr<framework::engine> engine_;  // none: no runtime
  bool started_ = false;
};

}  // namespace

std::unique_ptr<framework::web_view_environment> make_environment(
    const context::app_context& context) {
  return std::make_unique<win32_environment>(context);
}

}  // namespace tarvisk::webview
