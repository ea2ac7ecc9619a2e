// The webview group: the web views of the process and where each sits in its window.
#include <gtk/gtk.h>

#include "framework/commands/group_table.h"
#include "framework/window.h"
#include "platform/gtk/gtk_window.h"

namespace tarvisk::framework {
namespace {

// The web view named by `label`, else the caller's; with its window.
result<std::pair<window*, GtkWidget*>> target_view(const command_call& call) {
  auto label = command_args(call).optional_string("label");
  if (!label) return error{label.message()};
  std::string wanted = label.value().value_or(call.webview_label);
  // Every window holds one web view, which carries the window's label.
  window* w = call.app.windows().find(wanted);
  engine_view* view = w ? window_view(*w) : nullptr;
  if (!view) return error{"webview not found: " + wanted};
  return std::pair(w, platform::gtk::widget_of(view->view_handle()));
}

command_result get_all_webviews(const command_call& call) {
  nlohmann::json views = nlohmann::json::array();
  for (const std::string& label : call.app.windows().labels()) {
    window* w = call.app.windows().find(label);
    if (w && window_view(*w)) views.push_back({{"label", label}, {"window_label", label}});
  }
  return views;
}

// Relative to the window's client area, in physical pixels.
command_result webview_position(const command_call& call) {
  auto target = target_view(call);
  if (!target) return error{target.message()};
  auto [w, widget] = target.value();
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, GTK_WIDGET(platform::gtk::window_of(native_window(*w))),
                                   0, 0, &x, &y);
  int scale = gtk_widget_get_scale_factor(widget);
  return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
}

command_result webview_size(const command_call& call) {
  auto target = target_view(call);
  if (!target) return error{target.message()};
  GtkWidget* widget = target.value().second;
  int scale = gtk_widget_get_scale_factor(widget);
  return nlohmann::json{{"width", gtk_widget_get_allocated_width(widget) * scale},
                        {"height", gtk_widget_get_allocated_height(widget) * scale}};
}

// The shell turns the engine's developer tools off for every view.
command_result internal_toggle_devtools(const command_call&) {
  return error{"developer tools are disabled in this shell"};
}

constexpr command_entry kCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"internal_toggle_devtools", internal_toggle_devtools},
    {"webview_position", webview_position},
    {"webview_size", webview_size},
};

}  // namespace

std::span<const command_entry> webview_commands() { return kCommands; }

}  // namespace tarvisk::framework
