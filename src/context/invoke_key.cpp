/*
 * Draws random bytes and writes them as text, passing on a failed draw.
 */
#include "context/invoke_key.h"

#include <array>
#include <cstdint>

#include "context/services/random_source.h"
#include "context/z85.h"

namespace tarvisk::context {

result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, kInvokeKeyBytes> bytes{};
  if (status filled = services::fill_random(bytes); !filled) return filled.failure();
  // Z85 takes whole groups of 4 bytes, and 16 is 4 groups.
  return *z85_encode(bytes);
}

}  // namespace tarvisk::context
