/*
 * Decides whether a failed load is tried again unasked and after what pause; the caller counts the
 * attempts.
 */
#include "framework/retry_schedule.h"

#include <algorithm>

namespace tarvisk::framework {

std::chrono::seconds retry_delay(unsigned attempt) {
  std::chrono::seconds delay = kFirstRetryDelay;
  // Attempts 0 to 5 give 2, 4, 8, 16, 32 and 64, the last cut to 60; stopping there keeps large
  // attempts from overflowing.
  for (unsigned i = 0; i < attempt && delay < kLongestRetryDelay; ++i) delay *= 2;
  return std::min(delay, kLongestRetryDelay);
}

bool retries_by_itself(load_failure failure) {
  switch (failure) {
    case load_failure::connection_refused:
    case load_failure::host_not_found:
    case load_failure::timed_out:
    case load_failure::network_down:
    case load_failure::connection_lost:
      return true;
    case load_failure::tls:
    case load_failure::certificate_required:
    case load_failure::certificate_refused:
    case load_failure::renderer_failed:
    case load_failure::other:
      return false;
  }
  return false;
}

}  // namespace tarvisk::framework
