#include "context/services/url_parser.h"

#include <glib.h>

#include <memory>

#include "context/services/linux/glib_memory.h"

// G_URI_FLAGS_SCHEME_NORMALIZE fills in default ports.
#if !GLIB_CHECK_VERSION(2, 68, 0)
#error "GLib 2.68 or newer is needed"
#endif

namespace tarvisk::context::services {
namespace {

struct uri_unref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct error_free {
  void operator()(GError* e) const { g_error_free(e); }
};

std::optional<std::string> optional_text(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

std::optional<url_parts> parse_url(std::string_view text, url_parsing mode) {
  // GLib reads up to the first NUL, which would hide whatever follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Relaxed, because the engine's canonical URLs may keep a '%' that starts no escape
  // ("?q=100%"), which strict parsing refuses; it also splits user information at the last
  // '@', as the engine does. Encoded, so path, query and fragment are never decoded.
  auto flags = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED);
  if (mode == url_parsing::relaxed_default_port)
    flags = static_cast<GUriFlags>(flags | G_URI_FLAGS_SCHEME_NORMALIZE);
  const std::unique_ptr<GUri, uri_unref> uri(g_uri_parse(std::string(text).c_str(), flags, nullptr));
  if (!uri) return std::nullopt;
  // GUri hands the scheme back in lower case.
  return url_parts{g_uri_get_scheme(uri.get()), optional_text(g_uri_get_userinfo(uri.get())),
                   optional_text(g_uri_get_host(uri.get())), g_uri_get_port(uri.get()),
                   g_uri_get_path(uri.get())};
}

result<std::string> normalized_url(std::string_view text) {
  const std::string copy(text);
  GError* raw_error = nullptr;
  const std::unique_ptr<GUri, uri_unref> uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, &raw_error));
  const std::unique_ptr<GError, error_free> parse_error(raw_error);
  if (!uri) return error{parse_error->message};
  const glib_string written(g_uri_to_string(uri.get()));
  return std::string(written.get());
}

std::optional<std::string> host_to_ascii(std::string_view host) {
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  const glib_string ascii(g_hostname_to_ascii(std::string(host).c_str()));
  if (!ascii) return std::nullopt;
  return std::string(ascii.get());
}

}  // namespace tarvisk::context::services
