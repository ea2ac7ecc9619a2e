// The invoke key: a per-process secret that every bridge script carries and every call must
// present.
#pragma once

#include <string>

#include "context/result.h"

namespace tarvisk::context {

inline constexpr std::size_t kInvokeKeyBytes = 16;

// Z85 of 16 bytes from the system's random source: 20 characters. Fails with the system's
// reason when the random source cannot be read.
result<std::string> draw_invoke_key();

}  // namespace tarvisk::context
