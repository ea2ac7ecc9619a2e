// When the error page tries the failed address again by itself.
#pragma once

#include <chrono>

#include "framework/load_failure.h"

namespace tarvisk::framework {

inline constexpr std::chrono::seconds kFirstRetryDelay{2};
inline constexpr std::chrono::seconds kLongestRetryDelay{60};

// The pause before automatic retry number `attempt` (0 for the first): it doubles from a few
// seconds up to a minute and stays there.
std::chrono::seconds retry_delay(unsigned attempt);

// Whether a failure of this kind is retried by itself, on a timer and when the network comes
// back. A network failure heals by itself; a bad certificate must not be tried until it passes,
// and a renderer that keeps failing must not be restarted in a loop.
bool retries_by_itself(load_failure failure);

}  // namespace tarvisk::framework
