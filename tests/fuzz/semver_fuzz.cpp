// Any text: parsing never fails badly, and an accepted version writes back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tarvisk::context::parse_semver(text);
  if (!parsed) return 0;
  if (parsed.value().to_string() != text) std::abort();
  return 0;
}
