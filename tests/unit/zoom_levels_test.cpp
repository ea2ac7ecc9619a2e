/*
 * Checks two ways to change the zoom: step_zoom moves up or down a list of fixed steps, pinch_zoom
 * multiplies by a factor, and both stay within a range.
 */
#include "framework/zoom_levels.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvisk::framework {
namespace {

struct zoom_row {
  const char* name;
  double current;
  int direction;
  double expected;
};

class step_zoom_test : public testing::TestWithParam<zoom_row> {};

TEST_P(step_zoom_test, moves_to_the_neighbouring_step) {
  EXPECT_DOUBLE_EQ(step_zoom(GetParam().current, GetParam().direction), GetParam().expected);
}

// Between two steps the nearest one in the given direction wins, so 1.17 goes to 1.25 or 1.1. A
// value outside the range comes back to its end, even against the direction: 7.0 stepped in gives
// 5.0.
INSTANTIATE_TEST_SUITE_P(
    rows, step_zoom_test,
    testing::Values(zoom_row{"in_from_default", 1.0, +1, 1.1},
                    zoom_row{"out_from_default", 1.0, -1, 0.9},
                    zoom_row{"in_between_steps", 1.17, +1, 1.25},
                    zoom_row{"out_between_steps", 1.17, -1, 1.1},
                    zoom_row{"in_at_maximum", 5.0, +1, 5.0},
                    zoom_row{"out_at_minimum", 0.25, -1, 0.25},
                    zoom_row{"in_above_maximum", 7.0, +1, 5.0},
                    zoom_row{"out_below_minimum", 0.1, -1, 0.25},
                    zoom_row{"not_a_number_resets", std::numeric_limits<double>::quiet_NaN(), +1,
                             1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(pinch_zoom, scales_within_the_range) {
  EXPECT_DOUBLE_EQ(pinch_zoom(1.0, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(pinch_zoom(2.0, 10.0), kMaxZoom);
  EXPECT_DOUBLE_EQ(pinch_zoom(1.0, 0.01), kMinZoom);
  // A factor of 0 leaves the zoom as it was; multiplying and clamping would have dropped it to the
  // minimum.
  EXPECT_DOUBLE_EQ(pinch_zoom(1.25, 0.0), 1.25);
}

}  // namespace
}  // namespace tarvisk::framework
