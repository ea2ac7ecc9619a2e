/*
 * RGBA icons are turned into GdkPixbufs: the pixels must arrive unchanged, and a byte count that
 * does not fit the size must be refused with both numbers in the message.
 */
#include "platform/gtk/system_icon.h"

#include <gtest/gtest.h>

#include <cstring>

#include "context/app_context.h"

namespace tarvisk::platform::gtk {
namespace {

TEST(system_icon_test, keeps_the_default_icons_pixels) {
  const result<context::app_context> built = context::build_context();
  ASSERT_TRUE(built.ok()) << built.message();
  const context::window_icon& icon = *built.value().default_window_icon();
  result<pixbuf_ptr> made = make_system_icon(icon);
  ASSERT_TRUE(made.ok()) << made.message();
  GdkPixbuf* pixbuf = made.value().get();
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  // 32 pixels of 4 bytes with no padding between rows. Only then can the comparison below take all
  // 32 * 128 = 4096 bytes in one piece, so a different stride ends the test here.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(pixbuf), 128);
  EXPECT_EQ(std::memcmp(gdk_pixbuf_read_pixels(pixbuf), icon.rgba.data(), 4096), 0);
}

TEST(system_icon_test, refuses_pixels_that_do_not_fit_the_size) {
  struct row {
    context::window_icon icon;
    const char* error;
  };
  // The first row is one byte short. 0 x 0 is refused although its byte count matches. In the last
  // row 0x40000000 * 4 is 2^32, which would wrap to 0 in 32 bits and seem to match the empty
  // pixels, so the size must be computed in a wider type.
  for (const row& r : {
           row{{32, 32, std::vector<unsigned char>(4095)},
               "invalid icon: 32 x 32 pixels need 4096 bytes of RGBA, got 4095"},
           row{{0, 0, {}}, "invalid icon: 0 x 0 pixels need 0 bytes of RGBA, got 0"},
           row{{16, 16, std::vector<unsigned char>(4096)},
               "invalid icon: 16 x 16 pixels need 1024 bytes of RGBA, got 4096"},
           row{{0x40000000, 1, {}},
               "invalid icon: 1073741824 x 1 pixels need 4294967296 bytes of RGBA, got 0"},
       }) {
    result<pixbuf_ptr> made = make_system_icon(r.icon);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.message(), r.error);
  }
}

}  // namespace
}  // namespace tarvisk::platform::gtk
