// What the GTK tray reaches of the GTK menus.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

// Makes `shell` (a GtkMenu or GtkMenuBar) show `menu`'s items from now on, its activations for
// `window_tag`; with `accels`, the items' accelerators work through that group.
void attach_menu(GtkMenuShell* shell, menu_source& menu, const std::string& window_tag,
                 GtkAccelGroup* accels);

// GDK's key and modifiers for the model's accelerator; false when GDK has no key for it (a
// character without a key symbol), which then shows no accelerator.
bool accelerator_keys(const accelerator& accelerator, guint* key, GdkModifierType* mods);

// A new pixbuf holding a copy of `icon`'s pixels; the caller owns it. nullptr when GDK cannot
// make one of that size.
GdkPixbuf* pixbuf_from_icon(const context::window_icon& icon);

}  // namespace tarvisk::platform::gtk
