// Spinning the platform's loop in tests until something holds.
#pragma once

#include <chrono>
#include <functional>

#include "platform/platform.h"

namespace tarvisk::platform {

// Spins the loop until `pred` holds or `timeout` passes; returns whether it held.
inline bool run_until(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool held = pred();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // A tick, so a blocked iteration comes back to look at the clock.
    auto tick = start_timer(std::chrono::milliseconds(20), [] {});
    iterate_loop(true);
    held = pred();
  }
  return held;
}

}  // namespace tarvisk::platform
