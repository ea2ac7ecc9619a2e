// The GTK find bar, which the GTK window makes and places.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

// A new find bar, hidden until shown.
std::unique_ptr<find_bar> make_find_bar();
// The bar's widget, which the bar holds until it goes; `bar` must come from make_find_bar().
GtkWidget* widget_of(find_bar& bar);
// The widget that gets the focus back when the bar hides; nullptr for none.
void set_focus_target(find_bar& bar, GtkWidget* view);

}  // namespace tarvisk::platform::gtk
