// The system's random source: getrandom on Linux, BCryptGenRandom on Windows.
#pragma once

#include <cstdint>
#include <span>

#include "context/result.h"

namespace tarvisk::context::services {

// Fills `bytes` from the system's random source; fails with the system's reason.
status fill_random(std::span<std::uint8_t> bytes);

}  // namespace tarvisk::context::services
