/*
 * Checks which engine versions are accepted. A version is a list of numbers, most significant
 * first, and may be shorter than three or empty.
 */
#include "webview/engine_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvisk::webview {
namespace {

struct version_row {
  const char* name;
  std::vector<unsigned> version;
  bool supported;
};

class engine_version_test : public testing::TestWithParam<version_row> {};

TEST_P(engine_version_test, runs_on_the_minimum_and_later) {
  EXPECT_EQ(engine_version_supported(GetParam().version), GetParam().supported);
}

// The major number decides before the minor, so 1.99 is refused although 99 is more than 40. The
// third number may be missing, the minor may not.
INSTANTIATE_TEST_SUITE_P(
    rows, engine_version_test,
    testing::Values(
        // supported
        version_row{"the_minimum", {2, 40, 0}, true},
        version_row{"a_later_minor", {2, 50, 6}, true},
        version_row{"a_later_major", {3, 0, 0}, true},
        version_row{"major_and_minor_only", {2, 40}, true},
        // refused
        version_row{"the_minor_before", {2, 38, 6}, false},
        version_row{"an_earlier_major_with_a_larger_minor", {1, 99, 0}, false},
        version_row{"no_minor", {2}, false},
        version_row{"nothing", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::webview
