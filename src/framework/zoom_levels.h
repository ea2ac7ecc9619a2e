// The page zoom steps that keyboard and wheel zoom walk through.
#pragma once

namespace tarvisk::framework {

inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 5.0;

// The next step above (`direction` > 0) or below (`direction` < 0) `current`; the same level
// at either end. A level between two steps moves to the neighbouring step.
double step_zoom(double current, int direction);

// `level` scaled by a pinch factor, kept within the zoom range.
double pinch_zoom(double level, double scale);

}  // namespace tarvisk::framework
