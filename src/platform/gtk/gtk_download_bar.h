// The GTK download bar, which the GTK window makes and places.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

// A new download bar, hidden until shown.
std::unique_ptr<download_bar> make_download_bar();
// The bar's widget, which the bar holds until it goes; `bar` must come from make_download_bar().
GtkWidget* widget_of(download_bar& bar);

}  // namespace tarvisk::platform::gtk
