/*
 * Registers three command groups, each a name paired with the function that returns its table.
 */
#include "gtk_groups/gtk_groups.h"

namespace tarvisk::framework {

void add_gtk_groups() {
  static constexpr group_entry kGroups[] = {
      {"image", image_commands},
      {"menu", menu_commands},
      {"tray", tray_commands},
  };
  add_system_groups(kGroups);
}

}  // namespace tarvisk::framework
