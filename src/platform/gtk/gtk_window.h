// What GTK-only parts of the upper layers reach through the GTK platform: the toolkit objects
// behind a native window and a view, and the translation of GDK's input.
#pragma once

#include <gtk/gtk.h>

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

GtkWindow* window_of(native_window& window);
// The vertical box filling the window: anything above the view (a menu bar) goes into it.
GtkBox* content_of(native_window& window);
GtkWidget* widget_of(native_view view);

key_event key_from_gdk(guint keyval, GdkModifierType state);
modifiers modifiers_from_gdk(GdkModifierType state);

}  // namespace tarvisk::platform::gtk
