// Any address a page can ask the asset store for: reading it never fails badly, and every
// candidate key is normalised (a leading "/", no empty or "." component, no backslash).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "context/asset_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view uri(reinterpret_cast<const char*>(data), size);
  const std::string path = tarvisk::context::asset_request_path(uri);
  for (const std::string& key : tarvisk::context::asset_candidate_keys(path)) {
    if (key.empty() || key.front() != '/') std::abort();
    if (key.find('\\') != std::string::npos) std::abort();
    if (key != "/" && (key.find("//") != std::string::npos || key.back() == '/')) std::abort();
    if (key.find("/./") != std::string::npos || key.ends_with("/.")) std::abort();
  }
  return 0;
}
