/*
 * Checks that a label is "sub_" followed by the whole milliseconds since the epoch, and that times
 * before the epoch give sub_0.
 */
#include "context/popup_label.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace tarvisk::context {
namespace {

using namespace std::chrono;
using std::chrono::September;

struct label_row {
  const char* name;
  system_clock::time_point input;
  const char* expected;
};
void PrintTo(const label_row& row, std::ostream* os) { *os << row.name; }

constexpr system_clock::time_point kEpoch{};
// One billion seconds after the epoch, 2001-09-09 01:46:40 UTC, so the expected digits are
// 1000000000 followed by the milliseconds.
constexpr system_clock::time_point kBillionSeconds =
    sys_days{2001y / September / 9} + 1h + 46min + 40s;

class popup_label_test : public testing::TestWithParam<label_row> {};

TEST_P(popup_label_test, counts_whole_milliseconds) {
  EXPECT_EQ(popup_label(GetParam().input), GetParam().expected);
}

// 123999999ns still counts as 123 ms. The far_future row expects a clock that ticks in 64-bit
// nanoseconds: 9223372036854775807 ns is 9223372036854 whole milliseconds.
INSTANTIATE_TEST_SUITE_P(
    rows, popup_label_test,
    testing::Values(
        // after the epoch
        label_row{"fixed_instant", kBillionSeconds + 123ms, "sub_1000000000123"},
        label_row{"rounds_down", kBillionSeconds + 123999999ns, "sub_1000000000123"},
        label_row{"epoch", kEpoch, "sub_0"}, label_row{"first_millisecond", kEpoch + 1ms, "sub_1"},
        label_row{"far_future", system_clock::time_point::max(), "sub_9223372036854"},
        // before the epoch
        label_row{"one_nanosecond_before", kEpoch - 1ns, "sub_0"},
        label_row{"far_past", system_clock::time_point::min(), "sub_0"}),
    [](const testing::TestParamInfo<label_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvisk::context
