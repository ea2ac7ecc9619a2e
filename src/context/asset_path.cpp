#include "context/asset_path.h"

#include "context/services/text_decoding.h"
#include "context/services/url_parser.h"

namespace tarvisk::context {
namespace {

// The path of `uri` as written, still percent-encoded; "" when it does not parse.
std::string encoded_path(std::string_view uri) {
  // Relaxed, as the engine writes addresses: a "%" that starts no escape stays.
  const std::optional<services::url_parts> parsed =
      services::parse_url(uri, services::url_parsing::relaxed);
  return parsed ? parsed->path : "";
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decoding refuses a whole text for one "%" that starts no escape; such a "%" stands for itself.
std::string escape_lone_percents(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool escape =
        path[i] == '%' && i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2]);
    out += path[i];
    if (path[i] == '%' && !escape) out += "25";
  }
  return out;
}

std::string percent_decode(std::string_view path) {
  const std::optional<std::string> raw = services::percent_decode(escape_lone_percents(path));
  if (!raw) return std::string(path);
  return services::make_valid_utf8(*raw);
}

}  // namespace

std::string asset_request_path(std::string_view uri) {
  std::string path = encoded_path(uri);
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = percent_decode(path);
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string asset_key(std::string_view candidate) {
  std::string key;
  std::size_t start = 0;
  while (start <= candidate.size()) {
    std::size_t end = candidate.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = candidate.size();
    const std::string_view component = candidate.substr(start, end - start);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::array<std::string, 4> asset_candidate_keys(std::string_view path) {
  const std::string p(path);
  return {asset_key(p), asset_key(p + ".html"), asset_key(p + "/index.html"),
          asset_key("index.html")};
}

}  // namespace tarvisk::context
