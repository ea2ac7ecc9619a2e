// Images decoded with GdkPixbuf, whatever formats its loaders know.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace tarvisk::platform {
namespace {

// RGBA rows top down, straight alpha, whatever the decoded layout was.
image_decoding from_pixbuf(GdkPixbuf* decoded) {
  image_decoding out;
  // The result is a new pixbuf, so releasing it leaves the caller's alone. FALSE means that no
  // colour is turned transparent; an image without alpha becomes fully opaque.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!rgba) {
    out.reason = "the image could not be converted to RGBA";
    return out;
  }
  int width = gdk_pixbuf_get_width(rgba);
  int height = gdk_pixbuf_get_height(rgba);
  out.pixels.width = static_cast<std::uint32_t>(width);
  out.pixels.height = static_cast<std::uint32_t>(height);
  // Checked after the size is stored, so a too_large result still tells width and height but
  // carries no pixels. The product is taken in 64 bits because two large ints could overflow.
  if (static_cast<std::uint64_t>(width) * height > kMaxImagePixels) {
    out.result = image_decoding::outcome::too_large;
    return out;
  }
  // Rows in the pixbuf may be padded, while the output has no gaps, so each row is copied on its
  // own. For 10×3 pixels the output is 120 bytes, and row 2 goes from 2 * stride to byte 80.
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  out.pixels.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row)
    std::memcpy(out.pixels.rgba.data() + static_cast<std::size_t>(row) * width * 4,
                pixels + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(width) * 4);
  out.result = image_decoding::outcome::decoded;
  return out;
}

}  // namespace

image_decoding decode_image(std::span<const std::uint8_t> bytes) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  g_autoptr(GError) failure = nullptr;
  // A failed write fills `failure`, and GLib does not allow a second error over the first, so the
  // close below reports one only after a good write.
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &failure);
  // Closed in every case: a loader dropped open complains.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &failure : nullptr);
  // Borrowed from the loader, so it must be copied before the loader goes at the end of this
  // function.
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!decoded) {
    image_decoding out;
    out.reason = failure ? failure->message : "no pixels";
    return out;
  }
  return from_pixbuf(decoded);
}

image_decoding read_image_file(const std::string& path) {
  g_autoptr(GError) failure = nullptr;
  g_autoptr(GdkPixbuf) decoded = gdk_pixbuf_new_from_file(path.c_str(), &failure);
  if (!decoded) {
    image_decoding out;
    // A missing file fails in G_FILE_ERROR; a file that opens but holds no known format fails in
    // GdkPixbuf's own domain.
    out.result = failure && failure->domain == G_FILE_ERROR ? image_decoding::outcome::unreadable
                                                             : image_decoding::outcome::not_an_image;
    out.reason = failure ? failure->message : "no pixels";
    return out;
  }
  return from_pixbuf(decoded);
}

}  // namespace tarvisk::platform
