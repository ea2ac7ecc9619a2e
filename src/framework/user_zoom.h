// User page zoom for a window: Ctrl with the wheel, Ctrl with plus, minus and 0, and pinch.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "framework/engine.h"

namespace tarvisk::framework {

class user_zoom {
 public:
  // Zooms the view that `current_view` returns (nullptr once the page is gone).
  user_zoom(GtkWidget* window, std::function<engine_view*()> current_view);
  ~user_zoom();
  user_zoom(const user_zoom&) = delete;
  user_zoom& operator=(const user_zoom&) = delete;

  // Connects wheel and pinch handling to a view's widget; keys are taken at the window.
  void attach_view(GtkWidget* view_widget);

 private:
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) noexcept;
  static void on_pinch_begin(GtkGesture*, GdkEventSequence*, gpointer self) noexcept;
  static void on_pinch_scale(GtkGestureZoom*, gdouble scale, gpointer self) noexcept;

  void apply(double level);

  GtkWidget* window_;
  std::function<engine_view*()> current_view_;
  GtkWidget* view_widget_ = nullptr;  // weak
  GtkGesture* pinch_ = nullptr;
  double pinch_start_ = 1.0;
  double scroll_accumulated_ = 0;
};

}  // namespace tarvisk::framework
