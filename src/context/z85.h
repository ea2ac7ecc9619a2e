// Z85, the base-85 text encoding of ZeroMQ: 4 bytes become 5 printable characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvisk::context {

// The Z85 text of `bytes`, or nullopt when their count is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace tarvisk::context
