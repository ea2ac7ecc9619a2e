/*
 * Two value tables pin down the retry rules: the delay in seconds for an attempt number, and
 * whether a given load failure is retried without anyone asking. Each table feeds one
 * parameterised test, so every row runs and fails as a case of its own. The two halves share no
 * state.
 */
#include "framework/retry_schedule.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvisk::framework {
namespace {

struct delay_row {
  // Becomes the suffix of the case's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  unsigned attempt;
  long seconds;
};

class retry_delay_test : public testing::TestWithParam<delay_row> {};

// Attempts count from zero and the delay is 2 shifted left by the attempt: attempt 3 gives 16,
// attempt 4 gives 32, and attempt 5 would give 64 but is held at 60.
TEST_P(retry_delay_test, doubles_up_to_a_minute) {
  EXPECT_EQ(retry_delay(GetParam().attempt).count(), GetParam().seconds);
}

// The last two rows lie far beyond the width of an integer, where a plain shift by the attempt
// would be undefined, so the cap must hold without computing the doubled value.
INSTANTIATE_TEST_SUITE_P(
    rows, retry_delay_test,
    testing::Values(delay_row{"first", 0, 2}, delay_row{"second", 1, 4},
                    delay_row{"third", 2, 8}, delay_row{"fourth", 3, 16},
                    delay_row{"fifth", 4, 32},
                    // capped from here on
                    delay_row{"sixth", 5, 60}, delay_row{"seventh", 6, 60},
                    delay_row{"after_a_day", 1500, 60},
                    delay_row{"largest_attempt", ~0u, 60}),
    [](const auto& info) { return std::string(info.param.name); });

struct retry_row {
  const char* name;
  load_failure failure;
  bool retries;
};

class retries_by_itself_test : public testing::TestWithParam<retry_row> {};

TEST_P(retries_by_itself_test, only_network_failures) {
  EXPECT_EQ(retries_by_itself(GetParam().failure), GetParam().retries);
}

// The failures are listed by hand. A new load_failure value is not covered until it gets a row
// here.
INSTANTIATE_TEST_SUITE_P(
    rows, retries_by_itself_test,
    testing::Values(
        // heal by themselves
        retry_row{"connection_refused", load_failure::connection_refused, true},
        retry_row{"host_not_found", load_failure::host_not_found, true},
        retry_row{"timed_out", load_failure::timed_out, true},
        retry_row{"network_down", load_failure::network_down, true},
        retry_row{"connection_lost", load_failure::connection_lost, true},
        // tried again only when asked
        retry_row{"tls", load_failure::tls, false},
        retry_row{"certificate_required", load_failure::certificate_required, false},
        retry_row{"certificate_refused", load_failure::certificate_refused, false},
        retry_row{"renderer_failed", load_failure::renderer_failed, false},
        retry_row{"other", load_failure::other, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvisk::framework
