// The screen as GDK describes it, shared by the window and the platform's monitor and pointer
// queries.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

logical_rect rect_of(const GdkRectangle& r);
// The monitor `gdk` stands for; none for nullptr.
std::optional<monitor> monitor_of(GdkMonitor* gdk);
// The default seat's pointer; nullptr without a display or a pointer.
GdkDevice* pointer();

}  // namespace tarvisk::platform::gtk
