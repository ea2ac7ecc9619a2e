#include "framework/user_zoom.h"

#include <cmath>

#include "framework/zoom_levels.h"

namespace tarvisk::framework {

user_zoom::user_zoom(GtkWidget* window, std::function<engine_view*()> current_view)
    : window_(window), current_view_(std::move(current_view)) {
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
}

user_zoom::~user_zoom() {
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_widget_) {
    g_signal_handlers_disconnect_by_data(view_widget_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_widget_), reinterpret_cast<gpointer*>(&view_widget_));
  }
  if (pinch_) g_object_unref(pinch_);
}

void user_zoom::attach_view(GtkWidget* view_widget) {
  view_widget_ = view_widget;
  g_object_add_weak_pointer(G_OBJECT(view_widget_), reinterpret_cast<gpointer*>(&view_widget_));
  gtk_widget_add_events(view_widget, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  // Connected before the view's own handlers run, so a zooming wheel never scrolls the page.
  g_signal_connect(view_widget, "scroll-event", G_CALLBACK(on_scroll), this);
  if (pinch_) g_object_unref(pinch_);
  pinch_ = gtk_gesture_zoom_new(view_widget);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch_), GTK_PHASE_CAPTURE);
  g_signal_connect(pinch_, "begin", G_CALLBACK(on_pinch_begin), this);
  g_signal_connect(pinch_, "scale-changed", G_CALLBACK(on_pinch_scale), this);
}

void user_zoom::apply(double level) {
  if (engine_view* view = current_view_()) view->set_zoom_level(level);
}

gboolean user_zoom::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  auto* self = static_cast<user_zoom*>(data);
  GdkModifierType mods = static_cast<GdkModifierType>(
      event->state & gtk_accelerator_get_default_mod_mask());
  // Ctrl with or without Shift: "+" is Shift+"=" on many layouts.
  if (!(mods & GDK_CONTROL_MASK) || (mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return FALSE;
  engine_view* view = self->current_view_();
  if (!view) return FALSE;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      view->set_zoom_level(step_zoom(view->zoom_level(), +1));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      view->set_zoom_level(step_zoom(view->zoom_level(), -1));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      view->set_zoom_level(1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean user_zoom::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept {
  auto* self = static_cast<user_zoom*>(data);
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  engine_view* view = self->current_view_();
  if (!view) return FALSE;
  int direction = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      direction = +1;
      break;
    case GDK_SCROLL_DOWN:
      direction = -1;
      break;
    case GDK_SCROLL_SMOOTH: {
      // Touchpads send many small deltas; one step per whole notch's worth.
      self->scroll_accumulated_ -= event->delta_y;
      if (std::fabs(self->scroll_accumulated_) >= 1.0) {
        direction = self->scroll_accumulated_ > 0 ? +1 : -1;
        self->scroll_accumulated_ = 0;
      }
      break;
    }
    default:
      return TRUE;
  }
  if (direction != 0) view->set_zoom_level(step_zoom(view->zoom_level(), direction));
  return TRUE;
}

void user_zoom::on_pinch_begin(GtkGesture*, GdkEventSequence*, gpointer data) noexcept {
  auto* self = static_cast<user_zoom*>(data);
  engine_view* view = self->current_view_();
  self->pinch_start_ = view ? view->zoom_level() : 1.0;
}

void user_zoom::on_pinch_scale(GtkGestureZoom*, gdouble scale, gpointer data) noexcept {
  auto* self = static_cast<user_zoom*>(data);
  self->apply(pinch_zoom(self->pinch_start_, scale));
}

}  // namespace tarvisk::framework
