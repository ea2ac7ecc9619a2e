// Follows the system's light or dark preference, so that pages' prefers-color-scheme matches it.
#pragma once

namespace tarvisk::webview {

// Sets the toolkit's dark preference from the system now and whenever the system changes it.
// Main thread; idempotent. Without a portal the GTK theme name decides, once.
void follow_system_theme();

}  // namespace tarvisk::webview
