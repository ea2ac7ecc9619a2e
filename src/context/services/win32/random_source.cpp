/*
 * Fills the whole buffer with one BCryptGenRandom call and turns a failing status into an error
 * text.
 */
#include "context/services/random_source.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <string>

namespace tarvisk::context::services {

status fill_random(std::span<std::uint8_t> bytes) {
  // The null algorithm handle is valid only together with the flag that picks the system's
  // preferred generator.
  const NTSTATUS result = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (result < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return error{std::string("failed to read the system's random source: BCryptGenRandom ") + code};
  }
  return ok_status();
}

}  // namespace tarvisk::context::services
