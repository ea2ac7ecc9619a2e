// SHA-256 and base64, for the hashes that a content security policy names: GLib's on Linux,
// BCrypt's and CryptoAPI's on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "context/result.h"

namespace tarvisk::context::services {

using sha256_digest = std::array<std::uint8_t, 32>;

// Fails only when the system's hash provider cannot be used.
result<sha256_digest> sha256(std::string_view data);

// Standard base64 with padding, on one line.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace tarvisk::context::services
