#include "context/origin.h"

#include <glib.h>

#include <cstring>
#include <memory>

// G_URI_FLAGS_SCHEME_NORMALIZE fills in default ports.
#if !GLIB_CHECK_VERSION(2, 68, 0)
#error "GLib 2.68 or newer is needed"
#endif

namespace tarvisk::context {
namespace {

struct uri_unref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct g_free_deleter {
  void operator()(gchar* text) const { g_free(text); }
};

bool has_backslash(const char* part) {
  return part != nullptr && std::strchr(part, '\\') != nullptr;
}

}  // namespace

std::optional<origin> origin_of(std::string_view url) {
  // GLib reads up to the first NUL, which would hide whatever follows it.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;

  // Relaxed, because the engine's canonical URLs may keep a '%' that starts no escape
  // ("?q=100%"), which strict parsing refuses; it also splits user information at the last
  // '@', as the engine does. Encoded, so path, query and fragment are never decoded.
  constexpr auto flags = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED |
                                                G_URI_FLAGS_SCHEME_NORMALIZE);
  const std::unique_ptr<GUri, uri_unref> uri(g_uri_parse(std::string(url).c_str(), flags, nullptr));
  if (!uri) return std::nullopt;

  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return std::nullopt;
  // For http(s) the engine ends the authority at a backslash and GUri does not, so the two
  // would read different hosts from "https://a.example\@b.example/".
  if (has_backslash(host) || has_backslash(g_uri_get_userinfo(uri.get()))) return std::nullopt;

  // The punycode form of an IDN host, whichever spelling GUri hands back; ASCII hosts are
  // lower-cased after it, since g_hostname_to_ascii does not promise to.
  const std::unique_ptr<gchar, g_free_deleter> ascii(g_hostname_to_ascii(host));
  if (!ascii) return std::nullopt;
  const std::unique_ptr<gchar, g_free_deleter> lower(g_ascii_strdown(ascii.get(), -1));

  // The scheme comes back from GUri in lower case.
  return origin{g_uri_get_scheme(uri.get()), lower.get(), g_uri_get_port(uri.get())};
}

std::string origin_text(const origin& o) {
  const bool secure = o.scheme == "https" || o.scheme == "wss";
  const bool plain = o.scheme == "http" || o.scheme == "ws";
  const bool is_default = o.port < 0 || (secure && o.port == 443) || (plain && o.port == 80);
  const bool ipv6 = o.host.find(':') != std::string::npos;
  std::string text = o.scheme + "://" + (ipv6 ? "[" + o.host + "]" : o.host);
  if (!is_default) text += ":" + std::to_string(o.port);
  return text;
}

bool same_origin(const origin& a, const origin& b) { return a == b; }

bool is_dashboard_address(std::string_view url, std::string_view dashboard_origin) {
  const std::optional<origin> dashboard = origin_of(dashboard_origin);
  const std::optional<origin> candidate = origin_of(url);
  return dashboard && candidate && same_origin(*candidate, *dashboard);
}

}  // namespace tarvisk::context
