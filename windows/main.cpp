// Entry point of the Windows program. Until the framework and the WebView2 engine module build
// for Windows, it does the start-up steps that need no engine: the main thread's set-up through
// the platform (per-monitor DPI awareness, OLE), the one-time runtime check through the WebView2
// loader, and the missing-runtime dialog.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "WebView2.h"
#include "platform/platform.h"

namespace {

constexpr int fatal_exit_code = 101;
constexpr char download_page[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// Binary mode: lines end with "\n" alone, as on Linux, for whatever reads the stream.
[[noreturn]] void fatal(std::string_view message) noexcept {
  _setmode(_fileno(stderr), _O_BINARY);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::exit(fatal_exit_code);
}

[[noreturn]] void fail_setup(std::string_view message) {
  fatal("Failed to setup app: " + std::string(message));
}

bool webview_runtime_installed() noexcept {
  LPWSTR version = nullptr;
  const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  const bool found = SUCCEEDED(result) && version != nullptr;
  CoTaskMemFree(version);
  return found;
}

void show_missing_runtime_dialog() {
  tarvisk::platform::show_error_dialog(
      "Error", {{"Could not find the WebView2 Runtime.", ""},
                {"Make sure it is installed or download it from ", download_page},
                {"You may have it installed on another user account, but it is not available "
                 "for this one.",
                 ""}});
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // What creating the framework's event loop does first on this thread.
  if (tarvisk::status ready = tarvisk::platform::init_main_thread("com.quenda.mirola"); !ready)
    fatal("failed to run the application: " + ready.message());

  const bool runtime_installed = webview_runtime_installed();
  if (!runtime_installed) {
    show_missing_runtime_dialog();
    fail_setup(
        "error encountered during setup hook: runtime error: Could not find the webview runtime, "
        "make sure it is installed");
  }
  fail_setup("error encountered during setup hook: the Windows web view engine module is not built yet");
}
