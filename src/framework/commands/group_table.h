// The shape of one group: a constant table from command name to handler.
#pragma once

#include <span>
#include <string_view>

#include "framework/commands/builtin_groups.h"

namespace tarvisk::framework {

struct command_entry {
  std::string_view name;
  command_result (*run)(const command_call& call);
};

std::span<const command_entry> app_commands();
std::span<const command_entry> window_commands();
std::span<const command_entry> webview_commands();
std::span<const command_entry> path_commands();
std::span<const command_entry> event_commands();
std::span<const command_entry> image_commands();
std::span<const command_entry> resources_commands();
std::span<const command_entry> menu_commands();
std::span<const command_entry> tray_commands();

// The caller's window, or the one named by the `label` argument.
class window;
result<window*> target_window(const command_call& call);

// Runs the page's bridge callback `callback` of `webview` with `payload`; nothing when the web
// view is gone.
void run_page_callback(const app_handle& app, std::string_view webview, std::uint32_t callback,
                       const nlohmann::json& payload);

}  // namespace tarvisk::framework
