// What every group file shares: the groups' tables, and the helpers their handlers use.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/commands/builtin_groups.h"
#include "framework/commands/command_entry.h"

namespace tarvisk::framework {

// The groups of the framework itself, which every system has.
std::span<const command_entry> app_commands();
std::span<const command_entry> window_commands();
std::span<const command_entry> webview_commands();
std::span<const command_entry> path_commands();
std::span<const command_entry> event_commands();
std::span<const command_entry> resources_commands();
std::span<const command_entry> image_commands();
std::span<const command_entry> menu_commands();
std::span<const command_entry> tray_commands();

// The command `command` of the built-in group `group`; nullptr when there is none on this system.
const command_entry* find_builtin_command(std::string_view group, std::string_view command);

// A length in logical pixels as the whole physical pixels that pages are given.
inline std::int64_t physical(double logical, double scale) {
  return static_cast<std::int64_t>(std::lround(logical * scale));
}

// The resources (menus, images, tray icons) that the calling app's pages hold.
inline resource_table& resources(const command_call& call) { return call.app.builtins().resources; }

// The window named `label`, else the caller's.
class window;
result<window*> target_window(const command_call& call, const std::optional<std::string>& label);

// Runs the page's bridge callback `callback` of `webview` with `payload`; nothing when the web
// view is gone.
void run_page_callback(const app_handle& app, std::string_view webview, std::uint32_t callback,
                       const nlohmann::json& payload);

}  // namespace tarvisk::framework
