// The origin test that decides which addresses belong to the dashboard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/result.h"

namespace tarvisk::context {

// What two addresses must share to count as the same site.
struct origin {
  std::string scheme;  // Lower case.
  std::string host;    // Lower-case ASCII: an IDN host in punycode, an IPv6 host without brackets.
  int port;            // The written port, else the scheme's default; -1 if the scheme has none.

  friend bool operator==(const origin&, const origin&) = default;
};

// The origin of `url`, or nullopt unless it is an absolute URL with a non-empty host (so none
// for about:, data:, javascript:, blob: and relative addresses).
std::optional<origin> origin_of(std::string_view url);

// The origin as a page names it: scheme "://" host, with ":" port unless it is the scheme's
// default ("https://dashboard.test", "http://[::1]:8080").
std::string origin_text(const origin& o);

// True when `a` and `b` have equal scheme, host and port.
bool same_origin(const origin& a, const origin& b);

// True when `url` has the origin of `dashboard_origin`; path, query, fragment and user
// information do not matter. False when either has no origin.
bool is_dashboard_address(std::string_view url, std::string_view dashboard_origin);

// The dashboard's first page: `dashboard_origin` with the root path, as the URL parser writes
// it back. Fails with the parser's reason.
result<std::string> dashboard_page_address(std::string_view dashboard_origin);

}  // namespace tarvisk::context
