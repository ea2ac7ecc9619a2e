// The webview group: the web views of the process and where each sits in its window.
#include <cmath>

#include "framework/commands/group_table.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

// Where the web view named by `label`, else the caller's, sits in its window's client area, with
// the window's scale factor.
result<std::pair<platform::logical_rect, double>> view_bounds(
    const command_call& call, const std::optional<std::string>& label) {
  std::string wanted = label.value_or(call.webview_label);
  // Every window holds one web view, which carries the window's label.
  window* w = call.app.windows().find(wanted);
  std::optional<platform::logical_rect> bounds;
  if (w && window_view(*w)) bounds = native_window(*w).view_bounds();
  if (!bounds) return error{"webview not found: " + wanted};
  return std::pair(*bounds, native_window(*w).scale_factor());
}

command_result get_all_webviews(const command_call& call) {
  nlohmann::json views = nlohmann::json::array();
  for (const std::string& label : call.app.windows().labels()) {
    window* w = call.app.windows().find(label);
    if (w && window_view(*w)) views.push_back({{"label", label}, {"window_label", label}});
  }
  return views;
}

// Relative to the window's client area.
command_result webview_position(const command_call& call,
                                const std::optional<std::string>& label) {
  auto bounds = view_bounds(call, label);
  if (!bounds) return bounds.failure();
  auto [rect, scale] = bounds.value();
  return nlohmann::json{{"x", physical(rect.x, scale)}, {"y", physical(rect.y, scale)}};
}

command_result webview_size(const command_call& call, const std::optional<std::string>& label) {
  auto bounds = view_bounds(call, label);
  if (!bounds) return bounds.failure();
  auto [rect, scale] = bounds.value();
  return nlohmann::json{{"width", physical(rect.width, scale)},
                        {"height", physical(rect.height, scale)}};
}

// The shell turns the engine's developer tools off for every view.
command_result internal_toggle_devtools(const command_call&) {
  return error{"developer tools are disabled in this shell"};
}

constexpr command_entry kWebviewCommands[] = {
    command<get_all_webviews>("get_all_webviews"),
    command<internal_toggle_devtools>("internal_toggle_devtools"),
    command<webview_position>("webview_position", {arg("label")}),
    command<webview_size>("webview_size", {arg("label")}),
};

}  // namespace

std::span<const command_entry> webview_commands() { return kWebviewCommands; }

}  // namespace tarvisk::framework
