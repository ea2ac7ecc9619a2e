// The window group: what a page may ask of its own window or another by label. Positions and
// sizes are physical pixels: GTK's logical pixels times the scale factor.
#include <gtk/gtk.h>

#include <cmath>
#include <optional>

#include "framework/commands/group_table.h"
#include "framework/window.h"
#include "platform/gtk/gtk_window.h"

namespace tarvisk::framework {
namespace {

nlohmann::json size_json(double width, double height) {
  return {{"width", static_cast<std::int64_t>(std::lround(width))},
          {"height", static_cast<std::int64_t>(std::lround(height))}};
}

nlohmann::json position_json(double x, double y) {
  return {{"x", static_cast<std::int64_t>(std::lround(x))},
          {"y", static_cast<std::int64_t>(std::lround(y))}};
}

nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nlohmann::json();
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return {
      {"name", model ? nlohmann::json(model) : nlohmann::json()},
      {"position", position_json(area.x * scale, area.y * scale)},
      {"size", size_json(area.width * scale, area.height * scale)},
      {"work_area",
       {{"position", position_json(work.x * scale, work.y * scale)},
        {"size", size_json(work.width * scale, work.height * scale)}}},
      {"scale_factor", scale},
  };
}

// Runs `fn` on the target window's GTK window.
template <typename Fn>
command_result on_window(const command_call& call, Fn fn) {
  auto w = target_window(call);
  if (!w) return error{w.message()};
  return fn(platform::gtk::window_of(native_window(*w.value())));
}

int scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

command_result title(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    const char* t = gtk_window_get_title(w);
    return std::string(t ? t : "");
  });
}

command_result scale_factor(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result { return scale_of(w); });
}

command_result inner_size(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width * scale_of(w), height * scale_of(w));
  });
}

command_result inner_position(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    int x = 0, y = 0;
    if (gdk)
      gdk_window_get_origin(gdk, &x, &y);
    else
      gtk_window_get_position(w, &x, &y);
    return position_json(x * scale_of(w), y * scale_of(w));
  });
}

// The frame as the window manager draws it; without one it is the client area.
GdkRectangle frame_of(GtkWindow* w) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(w, &frame.x, &frame.y);
    gtk_window_get_size(w, &frame.width, &frame.height);
  }
  return frame;
}

command_result outer_position(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    GdkRectangle frame = frame_of(w);
    return position_json(frame.x * scale_of(w), frame.y * scale_of(w));
  });
}

// A frame GTK draws itself (always on Wayland) lies inside an invisible shadow that is part of
// the window's surface, and of its frame extents, but not of the window the user sees: that one
// is the title bar and the content together, the window's children.
std::optional<GdkRectangle> drawn_frame(GtkWindow* w) {
  if (!gtk_widget_get_realized(GTK_WIDGET(w)) ||
      !gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(w)), "csd"))
    return std::nullopt;
  std::optional<GdkRectangle> drawn;
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer data) {
        if (!gtk_widget_get_visible(child)) return;
        auto& area = *static_cast<std::optional<GdkRectangle>*>(data);
        GdkRectangle box{};
        gtk_widget_get_allocation(child, &box);
        if (area)
          gdk_rectangle_union(&*area, &box, &*area);
        else
          area = box;
      },
      &drawn);
  return drawn;
}

command_result outer_size(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    GdkRectangle frame = drawn_frame(w).value_or(frame_of(w));
    return size_json(frame.width * scale_of(w), frame.height * scale_of(w));
  });
}

template <bool (*Test)(GtkWindow*)>
command_result is(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result { return Test(w); });
}

bool always_on_top(GtkWindow* w) { return state_of(w) & GDK_WINDOW_STATE_ABOVE; }
bool closable(GtkWindow* w) { return gtk_window_get_deletable(w); }
bool decorated(GtkWindow* w) { return gtk_window_get_decorated(w); }
bool enabled(GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)); }
bool focused(GtkWindow* w) { return gtk_window_has_toplevel_focus(w); }
bool fullscreen(GtkWindow* w) { return state_of(w) & GDK_WINDOW_STATE_FULLSCREEN; }
// GTK offers maximizing exactly when the window can be resized.
bool maximizable(GtkWindow* w) { return gtk_window_get_resizable(w); }
bool maximized(GtkWindow* w) { return gtk_window_is_maximized(w); }
// A normal top-level window can always be minimized; GTK has no switch for it.
bool minimizable(GtkWindow* w) {
  return gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL;
}
bool minimized(GtkWindow* w) { return state_of(w) & GDK_WINDOW_STATE_ICONIFIED; }
bool resizable(GtkWindow* w) { return gtk_window_get_resizable(w); }
bool visible(GtkWindow* w) { return gtk_widget_is_visible(GTK_WIDGET(w)); }

// The shell follows the system's colour scheme through the toolkit's dark preference.
command_result theme(const command_call&) {
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

command_result current_monitor(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdk) return nlohmann::json();
    return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
  });
}

command_result primary_monitor(const command_call&) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nlohmann::json();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Wayland has no primary monitor: the first one stands in for it, as on a one-monitor desktop.
  if (!primary && gdk_display_get_n_monitors(display) > 0)
    primary = gdk_display_get_monitor(display, 0);
  return monitor_json(primary);
}

command_result available_monitors(const command_call&) {
  nlohmann::json monitors = nlohmann::json::array();
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return monitors;
}

// The monitor whose area holds the physical point (x, y), or null.
command_result monitor_from_point(const command_call& call) {
  command_args args(call);
  auto x = args.number("x");
  if (!x) return error{x.message()};
  auto y = args.number("y");
  if (!y) return error{y.message()};
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    double px = x.value() / scale;
    double py = y.value() / scale;
    if (px >= area.x && px < area.x + area.width && py >= area.y && py < area.y + area.height)
      return monitor_json(monitor);
  }
  return nlohmann::json();
}

GdkDevice* pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

command_result cursor_position(const command_call& call) {
  GdkDevice* device = pointer();
  if (!device) return error{"no pointer device"};
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(device, &screen, &x, &y);
  int scale = 1;
  if (window* w = call.app.windows().find(call.window_label))
    scale = scale_of(platform::gtk::window_of(native_window(*w)));
  return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
}

command_result internal_toggle_maximize(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    if (!gtk_window_get_resizable(w)) return nlohmann::json();
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
    return nlohmann::json();
  });
}

// Hands the window to the window manager for a move that follows the pointer, as a title bar
// would; needs the primary button held, as the drag region's press leaves it.
command_result start_dragging(const command_call& call) {
  return on_window(call, [](GtkWindow* w) -> command_result {
    GdkDevice* device = pointer();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!device || !gdk) return error{"the window is not shown"};
    GdkModifierType mask{};
    gdk_device_get_state(device, gdk, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return error{"the primary button is not pressed"};
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
    return nlohmann::json();
  });
}

command_result get_all_windows(const command_call& call) {
  return call.app.windows().labels();
}

constexpr command_entry kCommands[] = {
    {"available_monitors", available_monitors},
    {"current_monitor", current_monitor},
    {"cursor_position", cursor_position},
    {"get_all_windows", get_all_windows},
    {"inner_position", inner_position},
    {"inner_size", inner_size},
    {"internal_toggle_maximize", internal_toggle_maximize},
    {"is_always_on_top", is<always_on_top>},
    {"is_closable", is<closable>},
    {"is_decorated", is<decorated>},
    {"is_enabled", is<enabled>},
    {"is_focused", is<focused>},
    {"is_fullscreen", is<fullscreen>},
    {"is_maximizable", is<maximizable>},
    {"is_maximized", is<maximized>},
    {"is_minimizable", is<minimizable>},
    {"is_minimized", is<minimized>},
    {"is_resizable", is<resizable>},
    {"is_visible", is<visible>},
    {"monitor_from_point", monitor_from_point},
    {"outer_position", outer_position},
    {"outer_size", outer_size},
    {"primary_monitor", primary_monitor},
    {"scale_factor", scale_factor},
    {"start_dragging", start_dragging},
    {"theme", theme},
    {"title", title},
};

}  // namespace

std::span<const command_entry> window_commands() { return kCommands; }

}  // namespace tarvisk::framework
