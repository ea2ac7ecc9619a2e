// Window icons as GTK takes them.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "context/result.h"
#include "context/window_icon.h"

namespace tarvisk::platform::gtk {

struct pixbuf_unref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using pixbuf_ptr = std::unique_ptr<GdkPixbuf, pixbuf_unref>;

// A pixbuf holding a copy of `icon`'s pixels. Fails as check_icon does.
result<pixbuf_ptr> make_system_icon(const context::window_icon& icon);

}  // namespace tarvisk::platform::gtk
