// The command groups that only the GTK system has: menus (pop-ups, window menu bars), tray
// icons through StatusNotifierItem, and images decoded with GdkPixbuf. Windows has none of them
// yet; there the permission table's grants for them answer "not found".
#pragma once

#include <span>

#include "framework/commands/group_table.h"

namespace tarvisk::framework {

std::span<const command_entry> image_commands();
std::span<const command_entry> menu_commands();
std::span<const command_entry> tray_commands();

// Adds the image, menu and tray groups to the built-in ones; before the first application is
// built. Adding them again changes nothing.
void add_gtk_groups();

}  // namespace tarvisk::framework
