/*
 * Turns keys, wheel and pinch into zoom levels of the current view. The view is fetched anew for
 * each event, as it may be gone by then. Keys and wheel step from the view's present level, while
 * a pinch scales the level saved when it began, so on_pinch_begin has to come before on_pinch.
 */
#include "framework/user_zoom.h"

#include <cmath>

#include "framework/zoom_levels.h"

namespace tarvisk::framework {

using platform::key;

bool user_zoom::on_key(const platform::key_event& event) {
  // Ctrl with or without Shift: "+" is Shift+"=" on many layouts.
  if (!event.held.ctrl || event.held.alt || event.held.other) return false;
  engine_view* view = current_view_();
  if (!view) return false;
  switch (event.key) {
    case key::plus:
    case key::equal:
    case key::keypad_add:
      view->set_zoom_level(step_zoom(view->zoom_level(), +1));
      return true;
    case key::minus:
    case key::underscore:
    case key::keypad_subtract:
      view->set_zoom_level(step_zoom(view->zoom_level(), -1));
      return true;
    case key::digit_0:
    case key::keypad_0:
    // The keypad's 0 arrives as Insert when Num Lock is off.
    case key::keypad_insert:
      view->set_zoom_level(1.0);
      return true;
    default:
      return false;
  }
}

bool user_zoom::on_wheel(const platform::wheel_event& event) {
  if (!event.held.ctrl) return false;
  engine_view* view = current_view_();
  if (!view) return false;
  int direction = 0;
  switch (event.type) {
    case platform::wheel_event::kind::up:
      direction = +1;
      break;
    case platform::wheel_event::kind::down:
      direction = -1;
      break;
    case platform::wheel_event::kind::smooth:
      // Touchpads send many small deltas; one step per whole notch's worth.
      scroll_accumulated_ -= event.delta_y;
      // Three deltas of 0.4 zoom out once, at -1.2, and the remaining 0.2 is dropped; a single
      // delta of 3 is one step too.
      if (std::fabs(scroll_accumulated_) >= 1.0) {
        direction = scroll_accumulated_ > 0 ? +1 : -1;
        scroll_accumulated_ = 0;
      }
      break;
    case platform::wheel_event::kind::other:
      return true;
  }
  if (direction != 0) view->set_zoom_level(step_zoom(view->zoom_level(), direction));
  // Also true while small deltas are still adding up, so the page doesn't scroll between steps.
  return true;
}

void user_zoom::on_pinch_begin() {
  engine_view* view = current_view_();
  pinch_start_ = view ? view->zoom_level() : 1.0;
}

void user_zoom::on_pinch(double scale) {
  // Scaling the saved level keeps successive events of one pinch from compounding.
  if (engine_view* view = current_view_()) view->set_zoom_level(pinch_zoom(pinch_start_, scale));
}

}  // namespace tarvisk::framework
