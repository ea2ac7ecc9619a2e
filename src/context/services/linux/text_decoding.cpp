/*
 * Decodes percent escapes and checks or repairs UTF-8 through GLib, copying what GLib allocates
 * into std::string while a smart pointer frees the original.
 */
#include "context/services/text_decoding.h"

#include <glib.h>

#include <memory>

#include "context/services/linux/glib_memory.h"

namespace tarvisk::context::services {
namespace {

struct bytes_unref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  const std::unique_ptr<GBytes, bytes_unref> raw(g_uri_unescape_bytes(
      text.data(), static_cast<gssize>(text.size()), nullptr, nullptr));
  if (!raw) return std::nullopt;
  gsize size = 0;
  // GLib may give a null pointer for zero bytes, which std::string must not be built from.
  const auto* data = static_cast<const char*>(g_bytes_get_data(raw.get(), &size));
  return std::string(data ? data : "", size);
}

bool is_valid_utf8(std::string_view bytes) {
  return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

std::string make_valid_utf8(std::string_view bytes) {
  // An empty view may carry a null pointer, which GLib refuses.
  const glib_string valid(
      g_utf8_make_valid(bytes.empty() ? "" : bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

}  // namespace tarvisk::context::services
