// Window icons as GTK takes them.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "context/result.h"
#include "context/window_icon.h"
#include "platform/gtk/gobject_ptr.h"

namespace tarvisk::platform::gtk {

using pixbuf_ptr = gobject_ptr<GdkPixbuf>;

// A pixbuf holding a copy of `icon`'s pixels. Fails as check_icon does.
result<pixbuf_ptr> make_system_icon(const context::window_icon& icon);

}  // namespace tarvisk::platform::gtk
