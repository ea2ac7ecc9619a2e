// The window group: what a page may ask of its own window or another by label. Positions and
// sizes are physical pixels: the platform's logical pixels times the scale factor.
#include <cmath>
#include <optional>

#include "framework/commands/group_table.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

// Both lengths are logical and must come from the same window or monitor as `scale`. At a scale of
// 1.5, a logical 800 by 600 goes out as 1200 by 900.
nlohmann::json size_json(double width, double height, double scale) {
  return {{"width", physical(width, scale)}, {"height", physical(height, scale)}};
}

nlohmann::json position_json(double x, double y, double scale) {
  return {{"x", physical(x, scale)}, {"y", physical(y, scale)}};
}

// A whole factor is written as a whole number, as pages compare it.
nlohmann::json scale_json(double scale) {
  // The JSON library writes a double of 2.0 as `2.0`, so a whole factor is converted to an integer
  // and goes out as `2`; 1.25 stays a double.
  if (scale == std::floor(scale)) return static_cast<std::int64_t>(scale);
  return scale;
}

nlohmann::json monitor_json(const std::optional<platform::monitor>& monitor) {
  // A default-constructed json value is null, which is what a page gets when there is no monitor.
  if (!monitor) return nlohmann::json();
  // Each monitor's rectangles are scaled by its own factor: an area that begins at logical x 1920
  // on a monitor of scale 2 is reported at 3840. `monitor_from_point` divides by the same factor,
  // so the two must stay inverse to each other.
  const double scale = monitor->scale_factor;
  const platform::logical_rect& area = monitor->area;
  const platform::logical_rect& work = monitor->work_area;
  return {
      {"name", monitor->name ? nlohmann::json(*monitor->name) : nlohmann::json()},
      {"position", position_json(area.x, area.y, scale)},
      {"size", size_json(area.width, area.height, scale)},
      {"work_area",
       {{"position", position_json(work.x, work.y, scale)},
        {"size", size_json(work.width, work.height, scale)}}},
      {"scale_factor", scale_json(scale)},
  };
}

// The window a command is for: the one named by its `label` argument, else the caller's.
using label_arg = std::optional<std::string>;

// Runs `fn` on the target window's native window.
template <typename Fn>
command_result on_window(const command_call& call, const label_arg& label, Fn fn) {
  // The lookup comes first, so `fn` runs only with a window that was found; a failed lookup is
  // returned to the page as the command's failure.
  auto w = target_window(call, label);
  if (!w) return w.failure();
  return fn(native_window(*w.value()));
}

command_result title(const command_call& call, const label_arg& label) {
  return on_window(call, label,
                   [](platform::native_window& w) -> command_result { return w.title(); });
}

command_result scale_factor(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    return scale_json(w.scale_factor());
  });
}

command_result inner_size(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    platform::logical_size size = w.inner_size();
    return size_json(size.width, size.height, w.scale_factor());
  });
}

command_result inner_position(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    platform::logical_point at = w.inner_position();
    return position_json(at.x, at.y, w.scale_factor());
  });
}

command_result outer_position(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    // Position and size of the outer frame both come from `outer_bounds`, while the inner ones
    // have a call each.
    platform::logical_rect frame = w.outer_bounds();
    return position_json(frame.x, frame.y, w.scale_factor());
  });
}

command_result outer_size(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    platform::logical_rect frame = w.outer_bounds();
    return size_json(frame.width, frame.height, w.scale_factor());
  });
}

// The state is a template argument, so each instantiation is a plain function of its own that the
// constexpr table can hold: `is<&states::focused>` answers with `states().focused`.
template <bool platform::window_states::*State>
command_result is(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    return w.states().*State;
  });
}

// Takes no label, because the theme is read from the platform and not from a window. Whatever is
// not dark is reported as light.
command_result theme(const command_call&) {
  return platform::current_theme() == platform::theme::dark ? "dark" : "light";
}

command_result current_monitor(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    return monitor_json(w.current_monitor());
  });
}

command_result primary_monitor(const command_call&) {
  return monitor_json(platform::primary_monitor());
}

command_result available_monitors(const command_call&) {
  // Begun as an array, so that a list without monitors goes out as `[]` and not as null.
  nlohmann::json monitors = nlohmann::json::array();
  for (const platform::monitor& monitor : platform::monitors())
    monitors.push_back(monitor_json(monitor));
  return monitors;
}

// The monitor whose area holds the physical point (x, y), or null.
command_result monitor_from_point(const command_call&, double x, double y) {
  for (const platform::monitor& monitor : platform::monitors()) {
    const platform::logical_rect& area = monitor.area;
    // The point is brought into each monitor's logical pixels before the comparison. The right and
    // bottom edges are excluded: with an area of x 0, width 1920 and scale 2, physical x 3839
    // becomes 1919.5 and is inside, while 3840 becomes 1920 and is left to a neighbour. The first
    // monitor that matches wins.
    double px = x / monitor.scale_factor;
    double py = y / monitor.scale_factor;
    if (px >= area.x && px < area.x + area.width && py >= area.y && py < area.y + area.height)
      return monitor_json(monitor);
  }
  // A point outside all monitors is a successful null, not a failure.
  return nlohmann::json();
}

// In the physical pixels of the caller's window's scale.
command_result cursor_position(const command_call& call) {
  auto at = platform::cursor_position();
  if (!at) return at.failure();
  // Stays 1 when the caller's window is no longer in the table, and the logical position is then
  // passed on with that factor.
  double scale = 1;
  if (window* w = call.app.windows().find(call.window_label))
    scale = native_window(*w).scale_factor();
  return position_json(at.value().x, at.value().y, scale);
}

command_result internal_toggle_maximize(const command_call& call, const label_arg& label) {
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    w.toggle_maximize();
    return nlohmann::json();
  });
}

// A title bar's move for the drag regions; needs the primary button held, as the drag
// region's press leaves it.
command_result start_dragging(const command_call& call, const label_arg& label) {
  // The lambda has to name its return type, because its returns differ: a failure in one case, a
  // json null in the other.
  return on_window(call, label, [](platform::native_window& w) -> command_result {
    status started = w.start_move();
    if (!started) return started.failure();
    return nlohmann::json();
  });
}

command_result get_all_windows(const command_call& call) {
  return call.app.windows().labels();
}

using states = platform::window_states;

// The argument names are listed in the order of the function's parameters after `call`, so `x`
// must stay before `y`. Entries stand in alphabetical order of the command name; a new one goes in
// its place.
constexpr command_entry kWindowCommands[] = {
    command<available_monitors>("available_monitors"),
    command<current_monitor>("current_monitor", {arg("label")}),
    command<cursor_position>("cursor_position"),
    command<get_all_windows>("get_all_windows"),
    command<inner_position>("inner_position", {arg("label")}),
    command<inner_size>("inner_size", {arg("label")}),
    command<internal_toggle_maximize>("internal_toggle_maximize", {arg("label")}),
    command<is<&states::always_on_top>>("is_always_on_top", {arg("label")}),
    command<is<&states::closable>>("is_closable", {arg("label")}),
    command<is<&states::decorated>>("is_decorated", {arg("label")}),
    command<is<&states::enabled>>("is_enabled", {arg("label")}),
    command<is<&states::focused>>("is_focused", {arg("label")}),
    command<is<&states::fullscreen>>("is_fullscreen", {arg("label")}),
    command<is<&states::maximizable>>("is_maximizable", {arg("label")}),
    command<is<&states::maximized>>("is_maximized", {arg("label")}),
    command<is<&states::minimizable>>("is_minimizable", {arg("label")}),
    command<is<&states::minimized>>("is_minimized", {arg("label")}),
    command<is<&states::resizable>>("is_resizable", {arg("label")}),
    command<is<&states::visible>>("is_visible", {arg("label")}),
    command<monitor_from_point>("monitor_from_point", {arg("x"), arg("y")}),
    command<outer_position>("outer_position", {arg("label")}),
    command<outer_size>("outer_size", {arg("label")}),
    command<primary_monitor>("primary_monitor"),
    command<scale_factor>("scale_factor", {arg("label")}),
    command<start_dragging>("start_dragging", {arg("label")}),
    command<theme>("theme"),
    command<title>("title", {arg("label")}),
};

}  // namespace

// The span only points at the table, which is static and so outlives every caller.
std::span<const command_entry> window_commands() { return kWindowCommands; }

}  // namespace tarvisk::framework
