// Entry point of the Windows program. Until the platform layer and the WebView2 engine module
// exist for Windows, it does the start-up steps that need no engine: per-monitor DPI awareness,
// the one-time runtime check through the WebView2 loader, and the missing-runtime dialog.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "WebView2.h"

namespace {

constexpr int fatal_exit_code = 101;
constexpr wchar_t download_page[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

[[noreturn]] void fail_setup(std::string_view message) noexcept {
  // Binary mode: the line ends with "\n" alone, as on Linux, for whatever reads the stream.
  _setmode(_fileno(stderr), _O_BINARY);
  std::fprintf(stderr, "Failed to setup app: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::exit(fatal_exit_code);
}

// GetProcAddress hands back a generic function pointer; the detour through void (*)() keeps
// the cast to the real signature free of warnings.
template <typename Function>
Function system_function(HMODULE module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Newest mechanism first; older systems lack the newer entry points, so each is looked up.
void make_process_per_monitor_dpi_aware() noexcept {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using set_context_fn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set_context = system_function<set_context_fn>(user32, "SetProcessDpiAwarenessContext")) {
    if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
      set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    return;
  }
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using set_awareness_fn = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
  if (auto set_awareness = system_function<set_awareness_fn>(shcore, "SetProcessDpiAwareness")) {
    set_awareness(PROCESS_PER_MONITOR_DPI_AWARE);
    return;
  }
  using set_aware_fn = BOOL(WINAPI*)();
  if (auto set_aware = system_function<set_aware_fn>(user32, "SetProcessDPIAware")) set_aware();
}

bool webview_runtime_installed() noexcept {
  LPWSTR version = nullptr;
  const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  const bool found = SUCCEEDED(result) && version != nullptr;
  CoTaskMemFree(version);
  return found;
}

HRESULT CALLBACK on_missing_runtime_dialog(HWND, UINT notification, WPARAM, LPARAM parameter,
                                           LONG_PTR) noexcept {
  // The dialog stays open after a link click; the shell opens the address with its default handler.
  if (notification == TDN_HYPERLINK_CLICKED)
    ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(parameter), nullptr, nullptr,
                  SW_SHOWNORMAL);
  return S_OK;
}

void show_missing_runtime_dialog() noexcept {
  static constexpr wchar_t content[] =
      L"Could not find the WebView2 Runtime.\n\n"
      L"Make sure it is installed or download it from "
      L"<A HREF=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
      L"https://developer.microsoft.com/microsoft-edge/webview2/</A>\n\n"
      L"You may have it installed on another user account, but it is not available for this one.";
  static_assert(std::wstring_view(content).find(download_page) != std::wstring_view::npos);

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content;
  config.pfCallback = on_missing_runtime_dialog;
  // How the user closes it makes no difference: start-up fails either way.
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  make_process_per_monitor_dpi_aware();
  // The event-loop thread is a single-threaded apartment with OLE, as the engine and the shell's
  // link handling expect.
  if (FAILED(OleInitialize(nullptr))) fail_setup("unable to initialise OLE on the main thread");

  const bool runtime_installed = webview_runtime_installed();
  if (!runtime_installed) {
    show_missing_runtime_dialog();
    fail_setup(
        "error encountered during setup hook: runtime error: Could not find the webview runtime, "
        "make sure it is installed");
  }
  fail_setup("error encountered during setup hook: the Windows web view engine module is not built yet");
}
