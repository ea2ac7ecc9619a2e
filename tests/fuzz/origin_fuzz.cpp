// Any address a page can ask for: the origin test never fails badly, and whatever it accepts
// has exactly the dashboard's origin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kDashboard = "https://dashboard.test";
  std::string_view url(reinterpret_cast<const char*>(data), size);
  auto origin = tarvisk::context::origin_of(url);
  if (tarvisk::context::is_dashboard_address(url, kDashboard)) {
    auto dashboard = tarvisk::context::origin_of(kDashboard);
    if (!origin || !(*origin == *dashboard)) std::abort();
    if (origin->scheme != "https" || origin->host != "dashboard.test" || origin->port != 443)
      std::abort();
  }
  return 0;
}
