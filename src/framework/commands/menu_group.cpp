// The menu group: menus and items as resources, shown as pop-ups, window menu bars and tray
// menus by the platform.
#include <algorithm>
#include <string>
#include <utility>

#include "framework/commands/group_table.h"
#include "framework/commands/menu_group.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

using kind = menu_node::kind;

nlohmann::json describe(const command_call& call, const menu_node& node) {
  return {{"rid", resources(call).id_of(call.webview_label, &node)},
          {"id", node.id},
          {"kind", kind_name(node.type())}};
}

result<std::shared_ptr<menu_node>> node_arg(const command_call& call, std::string_view arg) {
  auto rid = command_args(call).u32(arg);
  if (!rid) return rid.failure();
  auto node = resources(call).get<menu_node>(call.webview_label, rid.value());
  if (!node) return invalid_arg(call, arg, "no menu or menu item with id " +
                                               std::to_string(rid.value()));
  return node;
}

result<std::shared_ptr<menu_node>> menu_arg(const command_call& call) {
  auto node = node_arg(call, "rid");
  if (node && !node.value()->holds_items())
    return invalid_arg(call, "rid", "expected a menu or submenu, found a menu item");
  return node;
}

// True when `inner` is `outer` or holds it somewhere below: adding it would make a loop.
bool holds(const menu_node& inner, const menu_node* outer) {
  if (&inner == outer) return true;
  for (const auto& item : inner.items)
    if (holds(*item, outer)) return true;
  return false;
}

std::uint32_t next_item_number() {
  static std::uint32_t number = 0;
  return ++number;
}

result<std::shared_ptr<menu_node>> make_node(const command_call& call, const nlohmann::json& description,
                                            std::string_view arg);

// Items by resource id or as {"kind": …, options} to create in place.
result<std::vector<std::shared_ptr<menu_node>>> items_from(const command_call& call,
                                                           const nlohmann::json& list,
                                                           std::string_view arg,
                                                           const menu_node* parent) {
  if (!list.is_array())
    return invalid_arg(call, arg, "expected a list of items, found " + json_type_name(list));
  std::vector<std::shared_ptr<menu_node>> out;
  for (const auto& entry : list) {
    if (entry.is_number_unsigned()) {
      auto node = resources(call).get<menu_node>(call.webview_label, entry.get<std::uint32_t>());
      if (!node) return invalid_arg(call, arg, "no menu item with id " + entry.dump());
      if (node->type() == kind::menu)
        return invalid_arg(call, arg, "a menu cannot be an item; use a submenu");
      if (parent && holds(*node, parent))
        return invalid_arg(call, arg, "a submenu cannot hold itself");
      out.push_back(std::move(node));
    } else {
      auto node = make_node(call, entry, arg);
      if (!node) return node.failure();
      out.push_back(std::move(node).value());
    }
  }
  return out;
}

result<std::shared_ptr<menu_node>> make_node(const command_call& call, const nlohmann::json& description,
                                            std::string_view arg) {
  if (!description.is_object())
    return invalid_arg(call, arg, "expected an object, found " + json_type_name(description));
  auto field = [&](const char* name) -> const nlohmann::json& {
    static const nlohmann::json null;
    auto it = description.find(name);
    return it == description.end() ? null : *it;
  };
  auto bad = [&](const std::string& what) { return invalid_arg(call, arg, what); };
  const auto& kind_json = field("kind");
  if (!kind_json.is_string()) return bad("expected `kind`: menu, submenu, item, check, icon or predefined");
  auto k = kind_from_name(kind_json.get<std::string>());
  if (!k) return bad("unknown kind `" + kind_json.get<std::string>() + "`");
  auto node = std::make_shared<menu_node>(call.app, call.webview_label, *k);

  const auto& id = field("id");
  if (!id.is_null() && !id.is_string()) return bad("`id` must be a string");
  node->id = id.is_string() ? id.get<std::string>() : "item-" + std::to_string(next_item_number());
  const auto& text = field("text");
  if (!text.is_null() && !text.is_string()) return bad("`text` must be a string");
  if (text.is_string()) node->text = text.get<std::string>();
  for (auto [name, target] : {std::pair{"enabled", &node->enabled}, {"checked", &node->checked}}) {
    const auto& value = field(name);
    if (value.is_null()) continue;
    if (!value.is_boolean()) return bad(std::string("`") + name + "` must be a boolean");
    *target = value.get<bool>();
  }
  const auto& accelerator = field("accelerator");
  if (accelerator.is_string()) {
    node->accelerator = parse_accelerator(accelerator.get<std::string>());
    if (!node->accelerator) return bad("not an accelerator: " + accelerator.get<std::string>());
  } else if (!accelerator.is_null()) {
    return bad("`accelerator` must be a string");
  }
  const auto& handler = field("handler");
  if (handler.is_number_unsigned())
    node->handler = handler.get<std::uint32_t>();
  else if (!handler.is_null())
    return bad("`handler` must be a callback id");
  if (*k == kind::icon) {
    const auto& icon = field("icon");
    if (icon.is_number_unsigned()) {
      node->icon = resources(call).get<image_resource>(call.webview_label, icon.get<std::uint32_t>());
      if (!node->icon) return bad("no image with id " + icon.dump());
    } else if (!icon.is_null()) {
      return bad("`icon` must be an image id");
    }
  }
  if (*k == kind::predefined) {
    const auto& which = field("item");
    if (!which.is_string()) return bad("a predefined item needs `item`");
    auto default_text = predefined_text(which.get<std::string>(), call.app.context());
    if (!default_text) return bad("unknown predefined item `" + which.get<std::string>() + "`");
    node->predefined = which.get<std::string>();
    if (!text.is_string()) node->text = *default_text;
  }
  if (node->holds_items() && !field("items").is_null()) {
    auto items = items_from(call, field("items"), arg, nullptr);
    if (!items) return items.failure();
    node->items = std::move(items).value();
  }
  resources(call).add(call.webview_label, node);
  return node;
}

command_result new_menu(const command_call& call) {
  nlohmann::json description = command_args(call).any("options");
  if (description.is_null()) description = nlohmann::json::object();
  if (!description.is_object())
    return invalid_arg(call, "options", "expected an object, found " + json_type_name(description));
  auto kind_arg = command_args(call).string("kind");
  if (!kind_arg) return kind_arg.failure();
  description["kind"] = kind_arg.value();
  if (const auto& handler = command_args(call).any("handler"); !handler.is_null())
    description["handler"] = handler;
  auto node = make_node(call, description, "options");
  if (!node) return node.failure();
  return describe(call, *node.value());
}

command_result create_default(const command_call& call) {
  const std::string product = call.app.context().product_name();
  auto predefined = [](const char* item) { return nlohmann::json{{"kind", "predefined"}, {"item", item}}; };
  auto submenu = [](const char* text, nlohmann::json items) {
    return nlohmann::json{{"kind", "submenu"}, {"text", text}, {"items", std::move(items)}};
  };
  nlohmann::json description = {
      {"kind", "menu"},
      {"items",
       {submenu(product.c_str(), {predefined("about"), predefined("separator"), predefined("quit")}),
        submenu("File", {predefined("close_window")}),
        submenu("Edit", {predefined("undo"), predefined("redo"), predefined("separator"),
                         predefined("cut"), predefined("copy"), predefined("paste"),
                         predefined("select_all")}),
        submenu("View", {predefined("fullscreen")}),
        submenu("Window", {predefined("minimize"), predefined("maximize")})}}};
  auto node = make_node(call, description, "options");
  if (!node) return node.failure();
  return describe(call, *node.value());
}

result<std::size_t> position_arg(const command_call& call, std::size_t size, bool at_end_ok) {
  auto position = command_args(call).u32("position");
  if (!position) return position.failure();
  if (position.value() > size || (!at_end_ok && position.value() == size))
    return invalid_arg(call, "position", "out of range for " + std::to_string(size) + " items");
  return static_cast<std::size_t>(position.value());
}

command_result add_items(const command_call& call, int where) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  auto items = items_from(call, command_args(call).any("items"), "items", menu.value().get());
  if (!items) return items.failure();
  auto& list = menu.value()->items;
  std::size_t at = where < 0 ? 0 : list.size();
  if (where == 0) {
    auto position = position_arg(call, list.size(), true);
    if (!position) return position.failure();
    at = position.value();
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items.value().begin(),
              items.value().end());
  menu.value()->items_changed();
  return nlohmann::json();
}

command_result append(const command_call& call) { return add_items(call, 1); }
command_result prepend(const command_call& call) { return add_items(call, -1); }
command_result insert(const command_call& call) { return add_items(call, 0); }

command_result remove(const command_call& call) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  auto item = node_arg(call, "item");
  if (!item) return item.failure();
  auto& list = menu.value()->items;
  auto it = std::find(list.begin(), list.end(), item.value());
  if (it == list.end()) return invalid_arg(call, "item", "not an item of this menu");
  list.erase(it);
  menu.value()->items_changed();
  return nlohmann::json();
}

command_result remove_at(const command_call& call) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  auto& list = menu.value()->items;
  auto position = position_arg(call, list.size(), false);
  if (!position) return position.failure();
  auto gone = list[position.value()];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position.value()));
  menu.value()->items_changed();
  return describe(call, *gone);
}

command_result items(const command_call& call) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : menu.value()->items) out.push_back(describe(call, *item));
  return out;
}

command_result get(const command_call& call) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  auto id = command_args(call).string("id");
  if (!id) return id.failure();
  for (const auto& item : menu.value()->items)
    if (item->id == id.value()) return describe(call, *item);
  return nlohmann::json();
}

// Pops the menu up in the caller's window (or `window`), at `at` in logical pixels of the
// window's client area when given, else at the pointer.
command_result popup(const command_call& call) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  command_args args(call);
  auto label = args.optional_string("window");
  if (!label) return label.failure();
  std::string window_label = label.value().value_or(call.window_label);
  window* w = call.app.windows().find(window_label);
  if (!w) return error{"window not found: " + window_label};
  std::optional<platform::logical_point> at;
  if (const auto& position = args.any("at"); !position.is_null()) {
    if (!position.is_object() || !position.value("x", nlohmann::json()).is_number() ||
        !position.value("y", nlohmann::json()).is_number())
      return invalid_arg(call, "at", "expected {x, y} in logical pixels");
    at = platform::logical_point{position["x"].get<double>(), position["y"].get<double>()};
  }
  status shown = platform::popup_menu(native_window(*w), *menu.value(), at, window_label);
  if (!shown) return shown.failure();
  return nlohmann::json();
}

status set_window_menu(const app_handle& app, const std::string& label, menu_node& menu) {
  window* w = app.windows().find(label);
  if (!w || !window_view(*w)) return error{"window not found: " + label};
  return platform::set_menu_bar(native_window(*w), menu, label);
}

command_result set_as_window_menu(const command_call& call) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  auto label = command_args(call).optional_string("window");
  if (!label) return label.failure();
  status set = set_window_menu(call.app, label.value().value_or(call.window_label), *menu.value());
  if (!set) return set.failure();
  return nlohmann::json();
}

// The application's menu is every window's menu bar: the systems here have no menu bar of the
// application apart from its windows'.
command_result set_as_app_menu(const command_call& call) {
  auto menu = menu_arg(call);
  if (!menu) return menu.failure();
  for (const std::string& label : call.app.windows().labels()) {
    status set = set_window_menu(call.app, label, *menu.value());
    if (!set) return set.failure();
  }
  return nlohmann::json();
}

command_result macos_only(const command_call& call) {
  std::string text = "`";
  text.append(call.command).append("` is not supported on ").append(platform::system_name());
  return error{text + ": it places a menu in the macOS application menu bar"};
}

result<std::shared_ptr<menu_node>> item_arg(const command_call& call) {
  auto node = node_arg(call, "rid");
  if (node && node.value()->type() == kind::menu)
    return invalid_arg(call, "rid", "a menu has no text or state; its items do");
  return node;
}

command_result text(const command_call& call) {
  auto item = item_arg(call);
  if (!item) return item.failure();
  return item.value()->text;
}

command_result set_text(const command_call& call) {
  auto item = item_arg(call);
  if (!item) return item.failure();
  auto value = command_args(call).string("text");
  if (!value) return value.failure();
  item.value()->text = value.value();
  item.value()->state_changed();
  return nlohmann::json();
}

command_result is_enabled(const command_call& call) {
  auto item = item_arg(call);
  if (!item) return item.failure();
  return item.value()->enabled;
}

command_result set_enabled(const command_call& call) {
  auto item = item_arg(call);
  if (!item) return item.failure();
  auto value = command_args(call).boolean("enabled");
  if (!value) return value.failure();
  item.value()->enabled = value.value();
  item.value()->state_changed();
  return nlohmann::json();
}

result<std::shared_ptr<menu_node>> check_arg(const command_call& call) {
  auto node = node_arg(call, "rid");
  if (node && node.value()->type() != kind::check)
    return invalid_arg(call, "rid", "expected a check item");
  return node;
}

command_result is_checked(const command_call& call) {
  auto item = check_arg(call);
  if (!item) return item.failure();
  return item.value()->checked;
}

command_result set_checked(const command_call& call) {
  auto item = check_arg(call);
  if (!item) return item.failure();
  auto value = command_args(call).boolean("checked");
  if (!value) return value.failure();
  item.value()->checked = value.value();
  item.value()->state_changed();
  return nlohmann::json();
}

command_result set_accelerator(const command_call& call) {
  auto item = item_arg(call);
  if (!item) return item.failure();
  auto value = command_args(call).optional_string("accelerator");
  if (!value) return value.failure();
  std::optional<platform::accelerator> parsed;
  if (value.value()) {
    parsed = parse_accelerator(*value.value());
    if (!parsed) return invalid_arg(call, "accelerator", "not an accelerator: " + *value.value());
  }
  item.value()->accelerator = std::move(parsed);
  item.value()->state_changed();
  return nlohmann::json();
}

command_result set_icon(const command_call& call) {
  auto item = node_arg(call, "rid");
  if (!item) return item.failure();
  if (item.value()->type() != kind::icon) return invalid_arg(call, "rid", "expected an icon item");
  if (!command_args(call).has("icon")) {
    item.value()->icon = nullptr;
  } else {
    auto image = image_arg(call, "icon");
    if (!image) return image.failure();
    item.value()->icon = image.value();
  }
  item.value()->state_changed();
  return nlohmann::json();
}

constexpr command_entry kMenuCommands[] = {
    {"append", append},
    {"create_default", create_default},
    {"get", get},
    {"insert", insert},
    {"is_checked", is_checked},
    {"is_enabled", is_enabled},
    {"items", items},
    {"new", new_menu},
    {"popup", popup},
    {"prepend", prepend},
    {"remove", remove},
    {"remove_at", remove_at},
    {"set_accelerator", set_accelerator},
    {"set_as_app_menu", set_as_app_menu},
    {"set_as_help_menu_for_nsapp", macos_only},
    {"set_as_window_menu", set_as_window_menu},
    {"set_as_windows_menu_for_nsapp", macos_only},
    {"set_checked", set_checked},
    {"set_enabled", set_enabled},
    {"set_icon", set_icon},
    {"set_text", set_text},
    {"text", text},
};

}  // namespace

std::shared_ptr<menu_node> menu_of(const command_call& call, std::uint32_t rid) {
  auto node = resources(call).get<menu_node>(call.webview_label, rid);
  return node && node->holds_items() ? node : nullptr;
}

std::span<const command_entry> menu_commands() { return kMenuCommands; }

}  // namespace tarvisk::framework
