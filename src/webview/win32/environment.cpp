// The web view environment on Windows. The WebView2 engine module does not exist yet: the
// environment asks the engine's loader once whether a runtime is installed and shows the
// missing-runtime dialog when it is not; with a runtime, creating a view fails with a clear text.
#include "webview/environment.h"

#include <windows.h>

#include "WebView2.h"
#include "platform/platform.h"

namespace tarvisk::webview {
namespace {

constexpr char kDownloadPage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr char kNoEngineModule[] = "the Windows web view engine module is not built yet";

bool webview_runtime_installed() noexcept {
  LPWSTR version = nullptr;
  const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  const bool found = SUCCEEDED(result) && version != nullptr;
  CoTaskMemFree(version);
  return found;
}

void show_missing_runtime_dialog() {
  platform::show_error_dialog(
      "Error", {{"Could not find the WebView2 Runtime.", ""},
                {"Make sure it is installed or download it from ", kDownloadPage},
                {"You may have it installed on another user account, but it is not available "
                 "for this one.",
                 ""}});
}

class win32_environment final : public framework::web_view_environment {
 public:
  void check_runtime(framework::engine_settings) override {
    runtime_installed_ = webview_runtime_installed();
  }

  void create_view(framework::engine_view_client&, const framework::view_labels&,
                   framework::view_ready ready) override {
    if (!runtime_installed_) {
      show_missing_runtime_dialog();
      return ready(error{kMissingRuntimeError});
    }
    ready(error{kNoEngineModule});
  }

 private:
  bool runtime_installed_ = false;
};

}  // namespace

std::unique_ptr<framework::web_view_environment> make_environment(const context::app_context&) {
  return std::make_unique<win32_environment>();
}

}  // namespace tarvisk::webview
