/*
 * Checks an icon's RGBA pixels, copies them and wraps the copy in a pixbuf, so the result does not
 * depend on the icon's lifetime.
 */
#include "platform/gtk/system_icon.h"

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

result<pixbuf_ptr> make_system_icon(const context::window_icon& icon) {
  if (status checked = check_icon(icon); !checked) return checked.failure();
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // Rows follow each other without padding: 16 pixels of 4 bytes make a 64-byte row.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes.
  g_bytes_unref(pixels);
  if (!pixbuf) return error{"invalid icon: the toolkit refused its pixels"};
  return pixbuf_ptr(pixbuf);
}

}  // namespace tarvisk::platform::gtk
