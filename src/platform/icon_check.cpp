/*
 * Compares an icon's pixel buffer with its stated sides before a toolkit gets it, and reports both
 * in the error.
 */
#include <cstdint>
#include <limits>
#include <string>

#include "platform/platform.h"

namespace tarvisk::platform {

status check_icon(const context::window_icon& icon) {
  // Widening the first factor keeps the whole product in 64 bits; 16 x 16 pixels need 1024 bytes.
  const std::uint64_t expected = std::uint64_t{icon.width} * icon.height * 4;
  // Every toolkit takes the sides as int, and a row's bytes too.
  constexpr std::uint64_t kMaxSide = std::numeric_limits<int>::max() / 4;
  // Zero sides need their own test, since an empty buffer would match their expected 0 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.width > kMaxSide || icon.height > kMaxSide ||
      icon.rgba.size() != expected) {
    return error{"invalid icon: " + std::to_string(icon.width) + " x " +
                 std::to_string(icon.height) + " pixels need " + std::to_string(expected) +
                 " bytes of RGBA, got " + std::to_string(icon.rgba.size())};
  }
  return ok_status();
}

}  // namespace tarvisk::platform
