// The GTK prompt bar, which the GTK window makes and places.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

// A new prompt bar, hidden until shown.
std::unique_ptr<prompt_bar> make_prompt_bar();
// The bar's widget, which the bar holds until it goes; `bar` must come from make_prompt_bar().
GtkWidget* widget_of(prompt_bar& bar);

}  // namespace tarvisk::platform::gtk
