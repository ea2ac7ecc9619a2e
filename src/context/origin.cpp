#include "context/origin.h"

#include <algorithm>

#include "context/services/url_parser.h"

namespace tarvisk::context {
namespace {

bool has_backslash(const std::optional<std::string>& part) {
  return part && part->find('\\') != std::string::npos;
}

}  // namespace

std::optional<origin> origin_of(std::string_view url) {
  const std::optional<services::url_parts> url_parts =
      services::parse_url(url, services::url_parsing::relaxed_default_port);
  if (!url_parts || !url_parts->host || url_parts->host->empty()) return std::nullopt;
  // For http(s) the engine ends the authority at a backslash and a parser may not, so the two
  // would read different hosts from "https://a.example\@b.example/".
  if (has_backslash(url_parts->host) || has_backslash(url_parts->userinfo)) return std::nullopt;
  // The engine splits user information at the last '@'; a parser that splits at the first one
  // leaves an '@' in the host, which names no host the engine would read.
  if (url_parts->host->find('@') != std::string::npos) return std::nullopt;

  // The punycode form of an IDN host, whichever spelling the parser hands back; ASCII hosts
  // are lower-cased after it, since the conversion does not promise to.
  std::optional<std::string> host = services::host_to_ascii(*url_parts->host);
  if (!host) return std::nullopt;
  std::transform(host->begin(), host->end(), host->begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return origin{url_parts->scheme, std::move(*host), url_parts->port};
}

std::string origin_text(const origin& o) {
  const bool secure = o.scheme == "https" || o.scheme == "wss";
  const bool plain = o.scheme == "http" || o.scheme == "ws";
  const bool is_default = o.port < 0 || (secure && o.port == 443) || (plain && o.port == 80);
  const bool ipv6 = o.host.find(':') != std::string::npos;
  // Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on a literal plus a
  // temporary string.
  std::string text = o.scheme + "://";
  if (ipv6) text += '[';
  text += o.host;
  if (ipv6) text += ']';
  if (!is_default) {
    text += ':';
    text += std::to_string(o.port);
  }
  return text;
}

bool same_origin(const origin& a, const origin& b) { return a == b; }

bool is_dashboard_address(std::string_view url, std::string_view dashboard_origin) {
  const std::optional<origin> dashboard = origin_of(dashboard_origin);
  const std::optional<origin> candidate = origin_of(url);
  return dashboard && candidate && same_origin(*candidate, *dashboard);
}

result<std::string> dashboard_page_address(std::string_view dashboard_origin) {
  return services::normalized_url(std::string(dashboard_origin) + "/");
}

}  // namespace tarvisk::context
