// The dialog that tells the user the web view engine is not installed.
#pragma once

namespace tarvisk::webview {

// The engine's name and where to get it, on this system.
#if defined(_WIN32)
inline constexpr const char kEngineName[] = "WebView2";
inline constexpr const char kEngineInstallPage[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
#else
inline constexpr const char kEngineName[] = "WebKitGTK";
inline constexpr const char kEngineInstallPage[] = "https://webkitgtk.org/";
#endif

// Shows the dialog modally, without an owner, and returns once the user has dismissed it.
void show_missing_runtime_dialog();

}  // namespace tarvisk::webview
