// Where a top-level window goes on a desktop whose monitors have scales of their own: the
// conversion between logical pixels and the system's physical ones, and the fit of a window
// into its monitor's work area. Pure, so that monitor layouts can be tested as table rows;
// the Win32 platform reads the monitors from the system and applies the result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace tarvisk::platform {

// A rectangle of the desktop in physical pixels; right and bottom lie just outside it.
struct pixel_rect {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;

  long width() const { return right - left; }
  long height() const { return bottom - top; }
  bool operator==(const pixel_rect&) const = default;
};

struct pixel_point {
  long x = 0;
  long y = 0;
  bool operator==(const pixel_point&) const = default;
};

// One monitor as the system reports it: physical pixels and its DPI (96 is a scale of 1). Its
// logical area is its physical one divided by its own scale, as platform::monitor reports it.
struct monitor_layout {
  pixel_rect area;
  pixel_rect work_area;  // without the task bar and the desktop's panels
  unsigned dpi = 96;
};

// How far a window's frame reaches beyond its client area on each side, in physical pixels.
struct frame_edges {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
};

// The frame's edges for the window's style at a DPI.
using frame_edges_at = std::function<frame_edges(unsigned dpi)>;

// Physical pixels per logical pixel at `dpi`.
double scale_of(unsigned dpi);

// The monitor that holds a point: the first whose area holds it, else the nearest one. A
// logical point is looked for in each monitor's own logical area. None without monitors.
std::optional<std::size_t> monitor_at(const std::vector<monitor_layout>& monitors,
                                      logical_point point);
std::optional<std::size_t> monitor_at(const std::vector<monitor_layout>& monitors,
                                      pixel_point point);

// A logical point on `monitor` in the desktop's physical pixels, and back.
pixel_point to_physical(const monitor_layout& monitor, logical_point point);
logical_point to_logical(const monitor_layout& monitor, pixel_point point);

struct placement_request {
  logical_size inner;                     // the client area asked for
  std::optional<logical_point> position;  // where the frame's top-left corner is asked to be
  pixel_point default_origin;             // where the system put the frame, without a position
};

struct placement {
  pixel_rect frame;
  unsigned dpi = 96;  // of the monitor the frame is on
};

// The frame for `request`: the client area at the scale of the monitor that holds the requested
// (or default) corner, kept where it fits that monitor's work area; otherwise moved, and where
// even that is not enough shrunk, until the whole frame lies inside it. Without monitors the
// request is taken at a scale of 1 as it is.
placement place_window(const std::vector<monitor_layout>& monitors,
                       const placement_request& request, const frame_edges_at& edges);

}  // namespace tarvisk::platform
