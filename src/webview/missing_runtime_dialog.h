// The dialog that tells the user the web view engine is not installed.
#pragma once

namespace tarvisk::webview {

inline constexpr const char kEngineInstallPage[] = "https://webkitgtk.org/";

// Shows the dialog modally, without an owner, and returns once the user has dismissed it.
void show_missing_runtime_dialog();

}  // namespace tarvisk::webview
