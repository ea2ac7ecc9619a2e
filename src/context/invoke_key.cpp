#include "context/invoke_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "context/z85.h"

namespace tarvisk::context {

result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, kInvokeKeyBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return error{std::string("failed to read the system's random source: ") +
                   std::strerror(errno)};
    }
    filled += static_cast<std::size_t>(got);
  }
  return *z85_encode(bytes);
}

}  // namespace tarvisk::context
