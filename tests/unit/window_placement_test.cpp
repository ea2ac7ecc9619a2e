// Where windows go on desktops of monitors with scales of their own: each row a monitor layout
// and a request, with the frame the window gets. Runs on both systems.
#include "platform/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tarvisk::platform {
namespace {

// Edges shaped like a standard Windows frame: a thin border and a caption on top, growing with
// the scale.
frame_edges edges_at(unsigned dpi) {
  // Halves round away from zero, so 144 dpi gives a border of 12 and a top of 47 from 46.5. The
  // expected frames below are worked out from these edges and have to change with them.
  const double scale = scale_of(dpi);
  const long border = std::lround(8 * scale);
  return {border, std::lround(31 * scale), border, border};
}

// The task bar comes off the bottom only: 1080 less 40 leaves a work area that ends at 1040, with
// the other three edges shared.
monitor_layout screen(pixel_rect area, long task_bar, unsigned dpi) {
  return {area, {area.left, area.top, area.right, area.bottom - task_bar}, dpi};
}

// Monitors and request go in, frame and dpi must come out. The request lists the inner size, an
// optional logical position, and the physical origin used when there is no position.
struct placement_row {
  const char* name;
  std::vector<monitor_layout> monitors;
  placement_request request;
  // Outer frame in physical pixels, edges included: for the dashboard at 96 dpi the right is 100 +
  // 1200 + 8 + 8 = 1316 and the bottom 100 + 800 + 31 + 8 = 939.
  pixel_rect frame;
  unsigned dpi;
};

class place_window_test : public testing::TestWithParam<placement_row> {};

TEST_P(place_window_test, frame) {
  const placement_row& row = GetParam();
  // edges_at goes in as a function because the edges depend on the dpi of the monitor picked: the
  // same form gets 32 pixels of side edges on the 192 dpi monitor and 16 on the 96 dpi one beside
  // it.
  const placement got = place_window(row.monitors, row.request, edges_at);
  EXPECT_EQ(got.frame, row.frame) << got.frame.left << ", " << got.frame.top << " – "
                                  << got.frame.right << ", " << got.frame.bottom;
  EXPECT_EQ(got.dpi, row.dpi);
}

// The three laptops have the same pixels at different scales, so the form runs out of room as the
// dpi grows: its frame is 919 pixels high at 96 dpi, but 1149 at 120 against a work area of 1040.
const monitor_layout kLaptop100 = screen({0, 0, 1920, 1080}, 40, 96);
const monitor_layout kLaptop125 = screen({0, 0, 1920, 1080}, 40, 120);
const monitor_layout kLaptop150 = screen({0, 0, 1920, 1080}, 48, 144);
const monitor_layout kLarge125 = screen({0, 0, 3840, 2160}, 60, 120);
const monitor_layout kLarge200 = screen({0, 0, 3840, 2160}, 60, 192);
// A 100 % monitor right of a 200 % one: their logical areas, 0–1920 and 3840–5760, leave a gap.
const monitor_layout kRightOfLarge = screen({3840, 0, 5760, 1080}, 40, 96);
// A 200 % monitor right of a 100 % one: their logical areas, 0–1920 and 960–2880, overlap.
const monitor_layout kRightOfLaptop = screen({1920, 0, 5760, 2160}, 0, 192);
// Ends where the primary begins, so its x coordinates are negative and -1800 is a real place, not
// one to pull to 0.
const monitor_layout kLeftOfPrimary = screen({-1920, 0, 0, 1080}, 40, 96);

// Inner sizes in logical pixels; scale and edges come on top, which makes the small one 316 x 239
// at 96 dpi.
constexpr logical_size kDashboard{1200, 800};
constexpr logical_size kForm{1000, 880};
constexpr logical_size kSmall{300, 200};

// The last argument turns the row name into the test name, so names must be unique and hold only
// letters, digits and underscores. To work out a frame, scale the inner size, add the edges, then
// move it back inside the work area: a form at x 1500 would end at 2516, so its left edge becomes
// 1920 - 1016 = 904.
INSTANTIATE_TEST_SUITE_P(
    rows, place_window_test,
    testing::Values(
        // Kept where they fit.
        placement_row{"dashboard_at_100_percent_where_the_system_put_it",
                      {kLaptop100}, {kDashboard, std::nullopt, {100, 100}},
                      {100, 100, 1316, 939}, 96},
        placement_row{"form_at_its_position_at_125_percent_on_a_large_screen",
                      {kLarge125},
                      {kForm, logical_point{150, 90}, {}},
                      {188, 113, 1458, 1262}, 120},
        // Moved until they fit.
        placement_row{"form_moved_up_to_stay_above_the_task_bar",
                      {kLaptop100}, {kForm, logical_point{150, 300}, {}},
                      {150, 121, 1166, 1040}, 96},
        placement_row{"form_moved_left_off_the_right_edge",
                      {kLaptop100}, {kForm, logical_point{1500, 90}, {}},
                      {904, 90, 1920, 1009}, 96},
        placement_row{"position_far_off_comes_to_the_nearest_corner",
                      {kLaptop100}, {kSmall, logical_point{5000, 5000}, {}},
                      {1604, 801, 1920, 1040}, 96},
        placement_row{"negative_position_comes_to_the_top_left",
                      {kLaptop100}, {kSmall, logical_point{-500, -500}, {}},
                      {0, 0, 316, 239}, 96},
        // Shrunk where moving is not enough: 720 logical pixels of height at 150 %.
        placement_row{"dashboard_at_150_percent_keeps_its_width_and_fits_its_height",
                      {kLaptop150}, {kDashboard, std::nullopt, {26, 26}},
                      {26, 0, 1850, 1032}, 144},
        placement_row{"form_at_150_percent_keeps_its_left_edge_and_fits_its_height",
                      {kLaptop150}, {kForm, logical_point{150, 90}, {}},
                      {225, 0, 1749, 1032}, 144},
        placement_row{"form_at_125_percent_fits_its_height",
                      {kLaptop125}, {kForm, logical_point{150, 90}, {}},
                      {188, 0, 1458, 1040}, 120},
        placement_row{"larger_than_the_monitor_fills_its_work_area",
                      {kLarge200}, {{4000, 3000}, std::nullopt, {0, 0}},
                      {0, 0, 3840, 2100}, 192},
        // Monitors of different scales: a logical position is on the monitor whose own logical
        // area holds it, and in that monitor's physical pixels.
        placement_row{"position_on_a_100_percent_monitor_beside_a_200_percent_one",
                      {kLarge200, kRightOfLarge}, {kForm, logical_point{4000, 100}, {}},
                      {4000, 100, 5016, 1019}, 96},
        placement_row{"position_on_the_200_percent_monitor_scales_by_its_dpi",
                      {kLarge200, kRightOfLarge}, {kForm, logical_point{100, 50}, {}},
                      {200, 100, 2232, 1938}, 192},
        placement_row{"position_between_logical_areas_goes_to_the_nearest_monitor",
                      {kLarge200, kRightOfLarge}, {kForm, logical_point{2500, 100}, {}},
                      {1808, 200, 3840, 2038}, 192},
        placement_row{"default_place_on_the_second_monitor_takes_its_dpi",
                      {kLarge200, kRightOfLarge}, {kDashboard, std::nullopt, {4000, 30}},
                      {4000, 30, 5216, 869}, 96},
        placement_row{"position_two_logical_areas_hold_goes_to_the_first_listed",
                      {kLaptop100, kRightOfLaptop}, {kSmall, logical_point{1000, 100}, {}},
                      {1000, 100, 1316, 339}, 96},
        placement_row{"position_on_a_monitor_left_of_the_primary",
                      {kLaptop100, kLeftOfPrimary}, {kForm, logical_point{-1800, 50}, {}},
                      {-1800, 50, -784, 969}, 96},
        // Nothing to fit into: the request as it is, at a scale of 1.
        placement_row{"no_monitor", {}, {kForm, logical_point{150, 90}, {}},
                      {150, 90, 1166, 1009}, 96}),
    [](const auto& info) { return std::string(info.param.name); });

// Every scale on every common screen: the frame lies inside the work area, and a request keeps
// its logical size, and its position, wherever they fit.
TEST(place_window, every_scale_and_screen_keeps_what_fits_and_stays_inside_the_work_area) {
  struct request_row {
    const char* name;
    placement_request request;
  };
  const request_row requests[] = {
      {"dashboard", {kDashboard, std::nullopt, {26, 26}}},
      {"form", {kForm, logical_point{120, 90}, {}}},
  };
  for (unsigned dpi : {96u, 120u, 144u, 192u}) {
    for (pixel_rect area : {pixel_rect{0, 0, 1920, 1080}, pixel_rect{0, 0, 2880, 1800},
                            pixel_rect{0, 0, 3840, 2160}}) {
      const double scale = scale_of(dpi);
      const monitor_layout monitor = screen(area, std::lround(48 * scale), dpi);
      const pixel_rect& work = monitor.work_area;
      for (const request_row& row : requests) {
        SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(dpi) + " dpi on " +
                     std::to_string(area.width()) + " x " + std::to_string(area.height()));
        const placement got = place_window({monitor}, row.request, edges_at);
        const frame_edges edge = edges_at(dpi);
        EXPECT_EQ(got.dpi, dpi);
        EXPECT_GE(got.frame.left, work.left);
        EXPECT_GE(got.frame.top, work.top);
        EXPECT_LE(got.frame.right, work.right);
        EXPECT_LE(got.frame.bottom, work.bottom);
        // A position is logical and needs converting, while the default origin is already
        // physical; scaling that too would start the dashboard at 52 instead of 26 at 192 dpi.
        const pixel_point origin = row.request.position
                                       ? to_physical(monitor, *row.request.position)
                                       : row.request.default_origin;
        const long wanted_width =
            std::lround(row.request.inner.width * scale) + edge.left + edge.right;
        const long wanted_height =
            std::lround(row.request.inner.height * scale) + edge.top + edge.bottom;
        // Back to logical pixels, to compare with the request. The exact comparisons hold because
        // 1, 1.25, 1.5 and 2 are exact in binary and give whole pixels for these sizes; another
        // scale or size could need a tolerance.
        const double inner_width = (got.frame.width() - edge.left - edge.right) / scale;
        const double inner_height = (got.frame.height() - edge.top - edge.bottom) / scale;
        if (wanted_width <= work.width()) {
          EXPECT_EQ(inner_width, row.request.inner.width);
        } else {
          // Reached only at 192 dpi on the 1920 pixel screen, where the dashboard wants 2432
          // pixels and the form 2032.
          EXPECT_EQ(got.frame.width(), work.width());
        }
        if (wanted_height <= work.height()) {
          EXPECT_EQ(inner_height, row.request.inner.height);
        } else {
          // Full height within the bounds checked above leaves one place for the frame, so this
          // also pins its top to the top of the work area.
          EXPECT_EQ(got.frame.height(), work.height());
        }
        // The left edge is promised only if the whole wanted width fits to the right of it;
        // otherwise the bounds above are all that is asked.
        if (origin.x + wanted_width <= work.right) {
          EXPECT_EQ(got.frame.left, origin.x);
        }
        if (origin.y + wanted_height <= work.bottom) {
          EXPECT_EQ(got.frame.top, origin.y);
        }
      }
    }
  }
}

TEST(place_window, logical_and_physical_points_convert_by_the_monitors_own_scale) {
  // 33.5 x 1.5 = 50.25 comes to 50, as physical points are whole pixels.
  EXPECT_EQ(to_physical(kLaptop150, {100, 33.5}), (pixel_point{150, 50}));
  EXPECT_EQ(to_physical(kRightOfLarge, {4000, 100}), (pixel_point{4000, 100}));
  // The other way nothing is rounded: 201 / 2 stays 100.5.
  const logical_point back = to_logical(kLarge200, {201, 100});
  EXPECT_EQ(back.x, 100.5);
  EXPECT_EQ(back.y, 50);
  // Right edges are exclusive: 3839 is the last column of the first monitor and 3840 the first of
  // the second, so monitors that touch share no pixel.
  EXPECT_EQ(monitor_at({kLarge200, kRightOfLarge}, pixel_point{3839, 0}), 0u);
  EXPECT_EQ(monitor_at({kLarge200, kRightOfLarge}, pixel_point{3840, 0}), 1u);
  EXPECT_EQ(monitor_at({}, pixel_point{0, 0}), std::nullopt);
}

}  // namespace
}  // namespace tarvisk::platform
