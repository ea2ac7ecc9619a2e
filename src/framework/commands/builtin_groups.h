// The framework's built-in command groups (app, event, image, menu, path, resources, tray,
// webview, window), the same on every system, and what they keep between calls.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/commands/command_call.h"
#include "framework/commands/resource_table.h"
#include "framework/event_target.h"
#include "tarvisk/build_config.h"

namespace tarvisk::framework {

// Kept per application; main thread only, except the listeners, which lock.
struct builtin_state {
  event_listeners events;
  event_listeners app_listeners;  // application events; Linux raises none of them
  resource_table resources;
};

// The names of the built-in groups on this system.
std::vector<std::string_view> builtin_group_names();

// The one table of commands: runs a granted call of `group` for the page of `source`, its
// arguments decoded as the command declares them; "Command … not found" when this system has
// no such group or command.
context::call_answer run_builtin(const app_handle& app, std::string_view group,
                                 std::string_view command, const context::ipc_call& call,
                                 const call_source& source);

// A page's web view went away or now shows another page.
void forget_page(const app_handle& app, std::string_view webview);
void forget_webview(const app_handle& app, std::string_view webview);

// The version of this shell framework, reported by `plugin:app|framework_version`.
inline constexpr const char* kFrameworkVersion = build::kFrameworkVersion;

}  // namespace tarvisk::framework
