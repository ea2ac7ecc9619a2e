// getrandom rather than GLib: GLib's random numbers are not meant for secrets.
#include "context/services/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvisk::context::services {

status fill_random(std::span<std::uint8_t> bytes) {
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
  return ok_status();
}

}  // namespace tarvisk::context::services
