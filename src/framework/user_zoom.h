// User page zoom for a window: Ctrl with the wheel, Ctrl with plus, minus and 0, and pinch.
#pragma once

#include <functional>

#include "framework/engine.h"
#include "platform/platform.h"

namespace tarvisk::framework {

class user_zoom {
 public:
  // Zooms the view that `current_view` returns (nullptr once the page is gone).
  explicit user_zoom(std::function<engine_view*()> current_view)
      : current_view_(std::move(current_view)) {}

  // The window's input; true when it zoomed (or, for the wheel, when the page must not scroll).
  bool on_key(const platform::key_event& event);
  bool on_wheel(const platform::wheel_event& event);
  void on_pinch_begin();
  void on_pinch(double scale);

 private:
  std::function<engine_view*()> current_view_;
  double pinch_start_ = 1.0;
  double scroll_accumulated_ = 0;
};

}  // namespace tarvisk::framework
