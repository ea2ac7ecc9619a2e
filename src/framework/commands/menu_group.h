// What the other groups reach of the menu group.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/commands/command_call.h"
#include "framework/commands/menu_model.h"

namespace tarvisk::framework {

// The caller's menu or submenu `rid`; nullptr when it has none of that id.
std::shared_ptr<menu_node> menu_of(const command_call& call, std::uint32_t rid);

}  // namespace tarvisk::framework
