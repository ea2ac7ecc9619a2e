/*
 * Turns a requested client size and corner into a frame rectangle in physical pixels. place_window
 * picks a monitor through monitor_at, scales the request by that monitor's DPI, adds the frame
 * edges for the same DPI and fits each axis into the work area. Both monitor_at overloads share
 * one search and differ in the unit of the rectangles they give it. No state is kept between
 * calls, but the order of the monitors matters, as ties go to the earlier one.
 */
#include "platform/window_placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tarvisk::platform {
namespace {

constexpr double kBaseDpi = 96.0;

// How far a point lies outside a span along one axis; 0 inside or on its edge.
double distance_outside(double value, double low, double high) {
  if (value < low) return low - value;
  if (value > high) return value - high;
  return 0;
}

// The first rectangle that holds the point (right and bottom edges outside), else the nearest
// one by the square of the distance.
template <typename Bounds>
std::optional<std::size_t> holding_or_nearest(std::size_t count, double x, double y,
                                              const Bounds& bounds) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto [left, top, right, bottom] = bounds(i);
    if (x >= left && x < right && y >= top && y < bottom) return i;
  }
  // Reached when no rectangle holds the point, as in a gap between monitors. On a lone monitor
  // spanning 0 to 1920, x = 1920 is not held but has distance 0, so that monitor is still chosen.
  std::optional<std::size_t> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < count; ++i) {
    const auto [left, top, right, bottom] = bounds(i);
    const double dx = distance_outside(x, left, right);
    const double dy = distance_outside(y, top, bottom);
    if (const double distance = dx * dx + dy * dy; distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// Moves [start, start + length) into [low, high), shrinking it to the span when it is longer.
void fit_span(long& start, long& length, long low, long high) {
  // The length is cut first, so that `high - length` cannot fall below `low` in a valid span. In 0
  // to 1920, a start of 1800 with length 400 would end at 2200 and moves to 1520.
  length = std::max(0L, std::min(length, high - low));
  if (start + length > high) start = high - length;
  if (start < low) start = low;
}

}  // namespace

// A DPI of 0 counts as 96, so the scale is never 0 and callers can divide by it; 144 gives 1.5.
double scale_of(unsigned dpi) { return (dpi ? dpi : kBaseDpi) / kBaseDpi; }

// Logical areas can overlap: beside a 96 DPI monitor spanning 0 to 1920, one at 192 DPI spanning
// 1920 to 5760 becomes 960 to 2880. A point at x = 1000 then belongs to whichever is listed first.
std::optional<std::size_t> monitor_at(const std::vector<monitor_layout>& monitors,
                                      logical_point point) {
  return holding_or_nearest(monitors.size(), point.x, point.y, [&](std::size_t i) {
    const double scale = scale_of(monitors[i].dpi);
    const pixel_rect& area = monitors[i].area;
    return std::array<double, 4>{area.left / scale, area.top / scale, area.right / scale,
                                 area.bottom / scale};
  });
}

std::optional<std::size_t> monitor_at(const std::vector<monitor_layout>& monitors,
                                      pixel_point point) {
  return holding_or_nearest(monitors.size(), static_cast<double>(point.x),
                            static_cast<double>(point.y), [&](std::size_t i) {
                              const pixel_rect& area = monitors[i].area;
                              return std::array<double, 4>{static_cast<double>(area.left),
                                                           static_cast<double>(area.top),
                                                           static_cast<double>(area.right),
                                                           static_cast<double>(area.bottom)};
                            });
}

pixel_point to_physical(const monitor_layout& monitor, logical_point point) {
  const double scale = scale_of(monitor.dpi);
  // Halves round away from zero: 101 at a scale of 1.5 is 151.5 and becomes 152. to_logical does
  // not round, so a round trip can differ slightly.
  return {std::lround(point.x * scale), std::lround(point.y * scale)};
}

logical_point to_logical(const monitor_layout& monitor, pixel_point point) {
  const double scale = scale_of(monitor.dpi);
  return {point.x / scale, point.y / scale};
}

placement place_window(const std::vector<monitor_layout>& monitors,
                       const placement_request& request, const frame_edges_at& edges) {
  // The argument's type selects the overload: a requested position is logical, the default origin
  // already physical.
  const std::optional<std::size_t> index =
      request.position ? monitor_at(monitors, *request.position)
                       : monitor_at(monitors, request.default_origin);
  const monitor_layout* monitor = index ? &monitors[*index] : nullptr;
  // Without monitors, a scale of 1.
  const monitor_layout unscaled{};
  const monitor_layout& on = monitor ? *monitor : unscaled;
  const unsigned dpi = on.dpi;
  const double scale = scale_of(dpi);

  pixel_point origin =
      request.position ? to_physical(on, *request.position) : request.default_origin;
  const frame_edges edge = edges(dpi);
  // A client area is never negative, however small the request.
  long width = std::max(0L, std::lround(request.inner.width * scale)) + edge.left + edge.right;
  long height = std::max(0L, std::lround(request.inner.height * scale)) + edge.top + edge.bottom;
  if (monitor) {
    const pixel_rect& work = monitor->work_area;
    fit_span(origin.x, width, work.left, work.right);
    fit_span(origin.y, height, work.top, work.bottom);
  }
  return {{origin.x, origin.y, origin.x + width, origin.y + height}, dpi};
}

}  // namespace tarvisk::platform
