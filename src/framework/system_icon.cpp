/*
 * Turns a window icon's RGBA bytes into a GdkPixbuf once its sides and byte count agree.
 */
#include "framework/system_icon.h"

#include <limits>

namespace tarvisk::framework {

result<pixbuf_ptr> make_system_icon(const context::window_icon& icon) {
  const std::uint64_t expected = std::uint64_t{icon.width} * icon.height * 4;
  // The row stride, width * 4, is passed as an int, so a larger side would overflow it.
  constexpr std::uint64_t kMaxSide = std::numeric_limits<int>::max() / 4;
  if (icon.width == 0 || icon.height == 0 || icon.width > kMaxSide || icon.height > kMaxSide ||
      icon.rgba.size() != expected) {
    return error{"invalid icon: " + std::to_string(icon.width) + " x " +
                 std::to_string(icon.height) + " pixels need " + std::to_string(expected) +
                 " bytes of RGBA, got " + std::to_string(icon.rgba.size())};
  }
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference, and g_bytes_new copied the pixels, so the result doesn't
  // depend on the icon's memory.
  g_bytes_unref(pixels);
  if (!pixbuf) return error{"invalid icon: the toolkit refused its pixels"};
  return pixbuf_ptr(pixbuf);
}

}  // namespace tarvisk::framework
