// A menu or menu item named by its id in an argument, checked to be of the kind that a command
// takes: a menu of items to change, an item with text and state, a check item, an icon item, or
// a menu for another object to show.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "framework/commands/menu_model.h"
#include "framework/commands/resource_arg.h"

namespace tarvisk::framework {

enum class menu_role {
  menu,   // a menu or submenu whose items change
  item,   // anything but a menu: what has a text and a state
  check,
  icon,
  shown,  // a menu or submenu that a tray icon shows; anything else is no menu to it
};

template <menu_role Role>
struct menu_arg {
  std::shared_ptr<menu_node> node;

  menu_node* operator->() const { return node.get(); }
  menu_node& operator*() const { return *node; }
};

// Why `node` cannot serve in `role`; nothing when it can.
constexpr std::optional<std::string_view> menu_role_mismatch(menu_role role,
                                                            const menu_node& node) {
  switch (role) {
    case menu_role::menu:
      if (!node.holds_items()) return "expected a menu or submenu, found a menu item";
      break;
    case menu_role::item:
      if (node.type() == menu_node::kind::menu) return "a menu has no text or state; its items do";
      break;
    case menu_role::check:
      if (node.type() != menu_node::kind::check) return "expected a check item";
      break;
    case menu_role::icon:
      if (node.type() != menu_node::kind::icon) return "expected an icon item";
      break;
    case menu_role::shown:
      break;
  }
  return std::nullopt;
}

template <menu_role Role>
struct arg_decoder<menu_arg<Role>> {
  static constexpr bool declares(const declared_arg& decl) {
    return decl.kind == declared_arg::fallback::none;
  }
  static result<menu_arg<Role>> decode(const command_call& call, const declared_arg& decl) {
    if constexpr (Role == menu_role::shown) {
      result<std::uint32_t> rid = arg_decoder<std::uint32_t>::decode(call, decl);
      if (!rid) return rid.failure();
      auto menu = call.app.builtins().resources.get<menu_node>(call.webview_label, rid.value());
      if (!menu || !menu->holds_items())
        return invalid_arg(call, decl.name, "no menu with id " + std::to_string(rid.value()));
      return menu_arg<Role>{std::move(menu)};
    }
    auto node = arg_decoder<std::shared_ptr<menu_node>>::decode(call, decl);
    if (!node) return node.failure();
    if (auto why = menu_role_mismatch(Role, *node.value()))
      return invalid_arg(call, decl.name, *why);
    return menu_arg<Role>{std::move(node).value()};
  }
};

}  // namespace tarvisk::framework
