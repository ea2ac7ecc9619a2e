/*
 * Finds a built-in command by group and name, runs it with the call's payload and turns its result
 * into the answer for the page. The lookup goes through kGroups to the group's own table, so a
 * command is reached only if its group is listed here. The rest serves the handlers and the pages:
 * finding the window a call means, running a page's callback, and dropping what builtin_state
 * keeps for a web view.
 */
#include "framework/commands/builtin_groups.h"

#include <utility>
#include <vector>

#include "framework/commands/group_table.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

// A group: its name and its table.
struct group_entry {
  std::string_view name;
  // A function instead of the span itself: calling app_commands() is no constant expression, but
  // its address is one, which lets kGroups be constexpr.
  std::span<const command_entry> (*commands)();
};

// Every system has every group; where a system cannot draw something (a tray icon, a menu), the
// command says so in its answer.
constexpr group_entry kGroups[] = {
    {"app", app_commands},
    {"event", event_commands},
    {"image", image_commands},
    {"menu", menu_commands},
    {"path", path_commands},
    {"resources", resources_commands},
    {"tray", tray_commands},
    {"webview", webview_commands},
    {"window", window_commands},
};

const group_entry* find_group(std::string_view name) {
  for (const group_entry& g : kGroups)
    if (g.name == name) return &g;
  return nullptr;
}

// The page side of a callback: the bridge keeps the page's callbacks by id.
std::string bridge_callback_script(std::uint32_t callback, const nlohmann::json& payload) {
  // Callback 7 with {"a":1} gives runCallback(7, {"a":1}), behind a check that makes the script do
  // nothing on a page without the bridge. The replace handler puts U+FFFD for invalid UTF-8, where
  // the default would throw.
  return "window.__TARVISK_BRIDGE__ && window.__TARVISK_BRIDGE__.runCallback(" +
         std::to_string(callback) + ", " +
         payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace

std::vector<std::string_view> builtin_group_names() {
  std::vector<std::string_view> names;
  for (const group_entry& g : kGroups) names.push_back(g.name);
  return names;
}

const command_entry* find_builtin_command(std::string_view group, std::string_view command) {
  const group_entry* g = find_group(group);
  if (!g) return nullptr;
  for (const command_entry& entry : g->commands())
    if (entry.name == command) return &entry;
  return nullptr;
}

context::call_answer run_builtin(const app_handle& app, std::string_view group,
                                 std::string_view command, const context::ipc_call& call,
                                 const call_source& source) {
  const command_entry* entry = find_builtin_command(group, command);
  if (!entry) return command_not_found(command);
  // command_call refers to args and raw without copying them, so both must outlive the run, and a
  // handler must copy what it keeps for later.
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const auto* json = std::get_if<nlohmann::json>(&call.body);
  const auto* raw = std::get_if<context::bytes>(&call.body);
  command_call c{app,
                 command,
                 json ? *json : kNoArgs,
                 raw ? std::span<const std::uint8_t>(*raw) : std::span<const std::uint8_t>(),
                 source.window_label,
                 source.webview_label};
  command_result answer = entry->run(c, entry->args());
  if (!answer) return context::call_answer::failure(answer.message());
  return context::call_answer::success(std::move(answer).value());
}

// Drops the listeners of both kinds but leaves the resources, which only forget_webview() drops as
// well.
void forget_page(const app_handle& app, std::string_view webview) {
  app.builtins().events.forget_webview(webview);
  app.builtins().app_listeners.forget_webview(webview);
}

void forget_webview(const app_handle& app, std::string_view webview) {
  forget_page(app, webview);
  app.builtins().resources.forget_webview(webview);
}

result<window*> target_window(const command_call& call, const std::optional<std::string>& label) {
  // Only an absent label means the calling window; a label given as "" is looked up as it is.
  std::string wanted = label.value_or(call.window_label);
  window* w = call.app.windows().find(wanted);
  if (!w) return error{"window not found: " + wanted};
  return w;
}

void run_page_callback(const app_handle& app, std::string_view webview, std::uint32_t callback,
                       const nlohmann::json& payload) {
  // The web view's label is looked up as a window label; without a window or an engine view the
  // callback is dropped silently.
  window* w = app.windows().find(std::string(webview));
  engine_view* view = w ? window_view(*w) : nullptr;
  if (!view) return;
  // Through the JSON encoder, non-ASCII escaped: nothing of the payload can end the script.
  view->run_script(bridge_callback_script(callback, payload));
}

}  // namespace tarvisk::framework
