// For table rows where the system services of the two platforms genuinely answer differently:
// the row keeps its Linux expectation and names what Windows gives, and why.
#pragma once

#include <optional>
#include <string>

namespace tarvisk {

struct platform_difference {
  std::string windows;  // What the row expects on Windows.
  const char* reason;   // Why the platforms differ; shown when the row fails.
};

// The expectation on the platform this test runs on.
inline std::string expected_here(const std::string& expected,
                                 const std::optional<platform_difference>& difference) {
#ifdef _WIN32
  if (difference) return difference->windows;
#else
  (void)difference;
#endif
  return expected;
}

}  // namespace tarvisk
