#include "context/asset_path.h"

#include <glib.h>

#include <memory>

namespace tarvisk::context {
namespace {

struct uri_unref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct bytes_unref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct g_free_deleter {
  void operator()(gchar* text) const { g_free(text); }
};

// The path of `uri` as written, still percent-encoded; "" when it does not parse.
std::string encoded_path(std::string_view uri) {
  if (uri.find('\0') != std::string_view::npos) return {};
  // Relaxed and encoded, as the engine writes addresses: a "%" that starts no escape stays.
  constexpr auto flags = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED);
  const std::unique_ptr<GUri, uri_unref> parsed(
      g_uri_parse(std::string(uri).c_str(), flags, nullptr));
  return parsed ? g_uri_get_path(parsed.get()) : "";
}

bool is_hex(char c) { return g_ascii_isxdigit(c); }

// GLib refuses a whole text for one "%" that starts no escape; such a "%" stands for itself.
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
  const std::string escaped = escape_lone_percents(path);
  const std::unique_ptr<GBytes, bytes_unref> raw(
      g_uri_unescape_bytes(escaped.c_str(), static_cast<gssize>(escaped.size()), nullptr, nullptr));
  if (!raw) return std::string(path);
  gsize size = 0;
  const auto* data = static_cast<const gchar*>(g_bytes_get_data(raw.get(), &size));
  const std::unique_ptr<gchar, g_free_deleter> valid(
      g_utf8_make_valid(data ? data : "", static_cast<gssize>(size)));
  return valid.get();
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
