/*
 * Moves a zoom level to the neighbouring entry of a sorted step table, or multiplies it by a pinch
 * factor within the range limits.
 */
#include "framework/zoom_levels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvisk::framework {
namespace {

// The steps browsers use, so the page grows and shrinks by familiar amounts.
constexpr std::array kSteps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                               1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};
// Makes a level within a rounding error of a step count as that step: 1.0999999 goes up to 1.25,
// not to 1.1.
constexpr double kEpsilon = 1e-6;

}  // namespace

double step_zoom(double current, int direction) {
  if (!std::isfinite(current)) return 1.0;
  if (direction > 0) {
    auto it = std::upper_bound(kSteps.begin(), kSteps.end(), current + kEpsilon);
    return it == kSteps.end() ? kSteps.back() : *it;
  }
  if (direction < 0) {
    // From 1.05, lower_bound finds 1.1 and the entry before it is 1.0.
    auto it = std::lower_bound(kSteps.begin(), kSteps.end(), current - kEpsilon);
    return it == kSteps.begin() ? kSteps.front() : *std::prev(it);
  }
  return current;
}

double pinch_zoom(double level, double scale) {
  if (!std::isfinite(level) || !std::isfinite(scale) || scale <= 0) return level;
  return std::clamp(level * scale, kMinZoom, kMaxZoom);
}

}  // namespace tarvisk::framework
