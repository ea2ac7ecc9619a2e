/*
 * Computes SHA-256 with a GLib checksum and base64 with GLib's encoder, copying the encoded text
 * into a std::string before GLib's buffer is freed.
 */
#include "context/services/digest.h"

#include <glib.h>

namespace tarvisk::context::services {

result<sha256_digest> sha256(std::string_view data) {
  sha256_digest digest{};
  // Goes in as the room in `digest` and comes back as the bytes written.
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()),
                    static_cast<gssize>(data.size()));
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  return digest;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  g_autofree char* encoded = g_base64_encode(bytes.data(), bytes.size());
  return encoded;
}

}  // namespace tarvisk::context::services
