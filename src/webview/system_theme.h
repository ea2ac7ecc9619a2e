// Follows the system's light or dark preference, so that pages' prefers-color-scheme matches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvisk::webview {

// The desktop portal's appearance color-scheme: 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<bool> dark_from_portal(std::uint32_t color_scheme);

// True for GTK theme names of a dark variant ("Adwaita-dark", "Adwaita:dark").
bool is_dark_theme_name(std::string_view theme);

// Sets the toolkit's dark preference from the system now and whenever the system changes it.
// Main thread; idempotent. Without a portal the GTK theme name decides, once.
void follow_system_theme();

}  // namespace tarvisk::webview
