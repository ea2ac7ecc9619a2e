// The menu group: menus and items as resources, shown as pop-ups, window menu bars and tray
// menus by the platform.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "framework/commands/group_table.h"
#include "framework/commands/menu_arg.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

using kind = menu_node::kind;

// A node has two ids: `rid` is its number in the calling web view's resources, which pages pass
// back to commands, and `id` is the text that `get` searches by.
nlohmann::json describe(const command_call& call, const menu_node& node) {
  return {{"rid", resources(call).id_of(call.webview_label, &node)},
          {"id", node.id},
          {"kind", kind_name(node.type())}};
}

using menu_ref = menu_arg<menu_role::menu>;
using item_ref = menu_arg<menu_role::item>;
using check_ref = menu_arg<menu_role::check>;
using icon_ref = menu_arg<menu_role::icon>;
using node_ptr = std::shared_ptr<menu_node>;

// True when `inner` is `outer` or holds it somewhere below: adding it would make a loop.
bool holds(const menu_node& inner, const menu_node* outer) {
  // The search goes depth first through all submenus. If A holds B, then adding A to B asks
  // holds(A, B), finds B below A and is refused. The recursion ends because menus never contain
  // loops, which is what this check keeps true.
  if (&inner == outer) return true;
  for (const auto& item : inner.items)
    if (holds(*item, outer)) return true;
  return false;
}

// One counter serves the whole program, so generated numbers do not restart for each page or menu.
// The first is 1.
std::uint32_t next_item_number() {
  static std::uint32_t number = 0;
  return ++number;
}

// Declared ahead because the two functions call each other: an item described in place may be a
// submenu with a list of its own.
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
    // Only a non-negative whole number counts as a resource id. Anything else, such as -1 or a
    // text, goes to `make_node`, which refuses whatever is not an object.
    if (entry.is_number_unsigned()) {
      auto node = resources(call).get<menu_node>(call.webview_label, entry.get<std::uint32_t>());
      if (!node) return invalid_arg(call, arg, "no menu item with id " + entry.dump());
      // Only the top-level kind is refused; a submenu may be nested.
      if (node->type() == kind::menu)
        return invalid_arg(call, arg, "a menu cannot be an item; use a submenu");
      // `parent` is null when the list belongs to a node still being made. That node is not yet in
      // the resource table, so no entry can name it and no loop can arise.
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

// Reads one description field by field and returns at the first bad one. The node joins the
// resource table as the last step, so a refused description never registers the node it describes.
result<std::shared_ptr<menu_node>> make_node(const command_call& call, const nlohmann::json& description,
                                            std::string_view arg) {
  if (!description.is_object())
    return invalid_arg(call, arg, "expected an object, found " + json_type_name(description));
  // Gives a shared null for a missing field, so absent and null are treated alike below. It is
  // static because the callers keep the returned reference after the lambda ends.
  auto field = [&](const char* name) -> const nlohmann::json& {
    static const nlohmann::json null;
    auto it = description.find(name);
    return it == description.end() ? null : *it;
  };
  auto bad = [&](const std::string& what) { return invalid_arg(call, arg, what); };
  const auto& kind_json = field("kind");
  if (!kind_json.is_string()) return bad("expected `kind`: menu, submenu, item, check, icon or predefined");
  // The kind is settled first because the node is constructed with it, and later fields depend on
  // it.
  auto k = kind_from_name(kind_json.get<std::string>());
  if (!k) return bad("unknown kind `" + kind_json.get<std::string>() + "`");
  auto node = std::make_shared<menu_node>(call.app, call.webview_label, *k);

  const auto& id = field("id");
  if (!id.is_null() && !id.is_string()) return bad("`id` must be a string");
  // An id from the page is taken as it stands, with no check that it is unique. The number is
  // drawn before any children are made, so a parent's is lower than its children's.
  node->id = id.is_string() ? id.get<std::string>() : "item-" + std::to_string(next_item_number());
  const auto& text = field("text");
  if (!text.is_null() && !text.is_string()) return bad("`text` must be a string");
  if (text.is_string()) node->text = text.get<std::string>();
  // An absent field keeps the value that the new node starts with.
  for (auto [name, target] : {std::pair{"enabled", &node->enabled}, {"checked", &node->checked}}) {
    const auto& value = field(name);
    if (value.is_null()) continue;
    if (!value.is_boolean()) return bad(std::string("`") + name + "` must be a boolean");
    *target = value.get<bool>();
  }
  const auto& accelerator = field("accelerator");
  if (accelerator.is_string()) {
    // The parsed value is stored before it is checked, which does no harm: on failure the node is
    // dropped without being registered.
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
  // `icon` is read for this kind alone; on other kinds it is ignored, even when malformed. An icon
  // item without one is allowed.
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
    // Text from the page wins over the default: {"kind": "predefined", "item": "quit", "text":
    // "Leave"} shows "Leave". This relies on `text` having been read above.
    if (!text.is_string()) node->text = *default_text;
  }
  // `items` on a kind that cannot hold any is ignored.
  if (node->holds_items() && !field("items").is_null()) {
    auto items = items_from(call, field("items"), arg, nullptr);
    if (!items) return items.failure();
    node->items = std::move(items).value();
  }
  // Children are already registered by now, since `items_from` made or found them first.
  resources(call).add(call.webview_label, node);
  return node;
}

command_result new_menu(const command_call& call, const nlohmann::json& options,
                        const std::string& kind, const nlohmann::json& handler) {
  // Works on its own value because `options` is const and the fields below are written into it.
  // Null options mean an empty description.
  nlohmann::json description = options.is_null() ? nlohmann::json::object() : options;
  if (!description.is_object())
    return invalid_arg(call, "options", "expected an object, found " + json_type_name(description));
  // The separate arguments win over fields of the same name in `options`. A null `handler` leaves
  // the one in `options`, if any, in place.
  description["kind"] = kind;
  if (!handler.is_null()) description["handler"] = handler;
  auto node = make_node(call, description, "options");
  if (!node) return node.failure();
  return describe(call, *node.value());
}

// Builds a description and sends it through `make_node`, so every entry becomes a resource that
// the page can look up and change. With the counter at 0, the menu is "item-1", the product's
// submenu "item-2" and its about entry "item-3".
command_result create_default(const command_call& call) {
  // Held in a local so that the pointer from `c_str()` below stays valid while the description is
  // built.
  const std::string product = call.app.context().product_name();
  auto predefined = [](const char* item) { return nlohmann::json{{"kind", "predefined"}, {"item", item}}; };
  // Lists are filled item by item: a braced list of one json value is that value itself to one
  // compiler and an array of it to another.
  auto list = [](std::initializer_list<nlohmann::json> values) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) array.push_back(value);
    return array;
  };
  auto submenu = [&](const char* text, std::initializer_list<nlohmann::json> items) {
    return nlohmann::json{{"kind", "submenu"}, {"text", text}, {"items", list(items)}};
  };
  nlohmann::json description = {
      {"kind", "menu"},
      {"items",
       list({submenu(product.c_str(), {predefined("about"), predefined("separator"), predefined("quit")}),
             submenu("File", {predefined("close_window")}),
             submenu("Edit", {predefined("undo"), predefined("redo"), predefined("separator"),
                              predefined("cut"), predefined("copy"), predefined("paste"),
                              predefined("select_all")}),
             submenu("View", {predefined("fullscreen")}),
             submenu("Window", {predefined("minimize"), predefined("maximize")})})}};
  auto node = make_node(call, description, "options");
  if (!node) return node.failure();
  return describe(call, *node.value());
}

// Only `insert` and `remove_at` can end here, and both take a `position`; `append` and `prepend`
// use places that always exist.
error out_of_range(const command_call& call, std::size_t size) {
  return invalid_arg(call, "position", "out of range for " + std::to_string(size) + " items");
}

// Inserts the items that `list` names or describes at `at`, the end when none; the menu stays as
// it was when one is bad.
command_result add_items(const command_call& call, menu_node& menu, const nlohmann::json& list,
                         std::optional<std::uint32_t> at) {
  // The whole list is resolved before the menu is touched. Passing the menu as parent turns on the
  // check against loops.
  auto items = items_from(call, list, "items", &menu);
  if (!items) return items.failure();
  std::size_t where = at.value_or(menu.items.size());
  // A position equal to the size is the end and is allowed: with 3 items, 3 appends and 4 is
  // refused.
  if (where > menu.items.size()) return out_of_range(call, menu.items.size());
  menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(where),
                    items.value().begin(), items.value().end());
  // Called once the list is complete, so that whatever it reads is the new content.
  menu.items_changed();
  return nlohmann::json();
}

command_result append(const command_call& call, const menu_ref& menu, const nlohmann::json& items) {
  return add_items(call, *menu, items, std::nullopt);
}
command_result prepend(const command_call& call, const menu_ref& menu,
                       const nlohmann::json& items) {
  // The 0 becomes a position, not an empty optional, so the items go to the front in the order
  // given.
  return add_items(call, *menu, items, 0);
}
command_result insert(const command_call& call, const menu_ref& menu, const nlohmann::json& items,
                      std::uint32_t position) {
  return add_items(call, *menu, items, position);
}

command_result remove(const command_call& call, const menu_ref& menu, const node_ptr& item) {
  auto& list = menu->items;
  // Compares node pointers, not text ids, and looks only at direct items, so an entry inside a
  // submenu has to be removed through that submenu. If the item was inserted twice, the first one
  // goes.
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return invalid_arg(call, "item", "not an item of this menu");
  list.erase(it);
  menu->items_changed();
  return nlohmann::json();
}

command_result remove_at(const command_call& call, const menu_ref& menu, std::uint32_t position) {
  auto& list = menu->items;
  // Unlike inserting, the size itself is out of range here: with 3 items, the last valid position
  // is 2.
  if (position >= list.size()) return out_of_range(call, list.size());
  // Holds the node across the erase, which drops the menu's own reference, because the answer
  // still describes it.
  auto gone = list[position];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  menu->items_changed();
  return describe(call, *gone);
}

command_result items(const command_call& call, const menu_ref& menu) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : menu->items) out.push_back(describe(call, *item));
  return out;
}

command_result get(const command_call& call, const menu_ref& menu, const std::string& id) {
  // Submenus are not searched, and the first match wins when ids repeat. No match answers null and
  // is no error.
  for (const auto& item : menu->items)
    if (item->id == id) return describe(call, *item);
  return nlohmann::json();
}

// Pops the menu up in the caller's window (or `window`), at `at` in logical pixels of the
// window's client area when given, else at the pointer.
command_result popup(const command_call& call, const menu_ref& menu,
                     const std::optional<std::string>& window_arg, const nlohmann::json& at_arg) {
  std::string window_label = window_arg.value_or(call.window_label);
  window* w = call.app.windows().find(window_label);
  if (!w) return error{"window not found: " + window_label};
  std::optional<platform::logical_point> at;
  if (!at_arg.is_null()) {
    // `value` throws on anything but an object, so that test must come first. A missing coordinate
    // reads as null, which is not a number, so both keys are known to exist when they are read
    // below.
    if (!at_arg.is_object() || !at_arg.value("x", nlohmann::json()).is_number() ||
        !at_arg.value("y", nlohmann::json()).is_number())
      return invalid_arg(call, "at", "expected {x, y} in logical pixels");
    at = platform::logical_point{at_arg["x"].get<double>(), at_arg["y"].get<double>()};
  }
  status shown = platform::popup_menu(native_window(*w), *menu, at, window_label);
  if (!shown) return shown.failure();
  return nlohmann::json();
}

// Shared by both commands that set a menu bar. Unlike `popup`, it also needs the window to have a
// view, and reports a window without one as not found.
status set_window_menu(const app_handle& app, const std::string& label, menu_node& menu) {
  window* w = app.windows().find(label);
  if (!w || !window_view(*w)) return error{"window not found: " + label};
  return platform::set_menu_bar(native_window(*w), menu, label);
}

command_result set_as_window_menu(const command_call& call, const menu_ref& menu,
                                  const std::optional<std::string>& window_arg) {
  status set = set_window_menu(call.app, window_arg.value_or(call.window_label), *menu);
  if (!set) return set.failure();
  return nlohmann::json();
}

// The application's menu is every window's menu bar: the systems here have no menu bar of the
// application apart from its windows'.
command_result set_as_app_menu(const command_call& call, const menu_ref& menu) {
  // The first window that fails ends the loop with its error; the windows before it already have
  // the new menu.
  for (const std::string& label : call.app.windows().labels()) {
    status set = set_window_menu(call.app, label, *menu);
    if (!set) return set.failure();
  }
  return nlohmann::json();
}

// Stands in for two commands of the table and tells them apart by `call.command`, which goes into
// the message.
command_result macos_only(const command_call& call) {
  std::string text = "`";
  text.append(call.command).append("` is not supported on ").append(platform::system_name());
  return error{text + ": it places a menu in the macOS application menu bar"};
}

command_result text(const command_call&, const item_ref& item) { return item->text; }

command_result set_text(const command_call&, const item_ref& item, const std::string& text) {
  // The field is written before `state_changed` runs, so the notification finds the new value. The
  // other setters keep the same order.
  item->text = text;
  item->state_changed();
  return nlohmann::json();
}

command_result is_enabled(const command_call&, const item_ref& item) { return item->enabled; }

command_result set_enabled(const command_call&, const item_ref& item, bool enabled) {
  item->enabled = enabled;
  item->state_changed();
  return nlohmann::json();
}

command_result is_checked(const command_call&, const check_ref& item) { return item->checked; }

// The `check_ref` parameter makes decoding refuse other kinds, so there is no test of the kind
// here.
command_result set_checked(const command_call&, const check_ref& item, bool checked) {
  item->checked = checked;
  item->state_changed();
  return nlohmann::json();
}

// None clears it.
command_result set_accelerator(const command_call& call, const item_ref& item,
                               const std::optional<std::string>& accelerator) {
  std::optional<platform::accelerator> parsed;
  if (accelerator) {
    // Parsed into a local first, so a text that does not parse leaves the item's present
    // accelerator in place.
    parsed = parse_accelerator(*accelerator);
    if (!parsed) return invalid_arg(call, "accelerator", "not an accelerator: " + *accelerator);
  }
  item->accelerator = std::move(parsed);
  item->state_changed();
  return nlohmann::json();
}

// None clears it.
command_result set_icon(const command_call&, const icon_ref& item,
                        const std::optional<std::shared_ptr<image_resource>>& icon) {
  // An absent icon becomes a null pointer, the same state as an icon item made without one.
  item->icon = icon.value_or(nullptr);
  item->state_changed();
  return nlohmann::json();
}

// For most entries `rid` is the menu or item acted on, and the parameter's role type decides which
// kinds it accepts. The count and defaults are checked at compile time, but the names are not, so
// a misspelt one shows up only when a page calls the command.
constexpr command_entry kMenuCommands[] = {
    command<append>("append", {arg("rid"), arg("items")}),
    command<create_default>("create_default"),
    command<get>("get", {arg("rid"), arg("id")}),
    command<insert>("insert", {arg("rid"), arg("items"), arg("position")}),
    command<is_checked>("is_checked", {arg("rid")}),
    command<is_enabled>("is_enabled", {arg("rid")}),
    command<items>("items", {arg("rid")}),
    command<new_menu>("new", {arg("options"), arg("kind"), arg("handler")}),
    command<popup>("popup", {arg("rid"), arg("window"), arg("at")}),
    command<prepend>("prepend", {arg("rid"), arg("items")}),
    command<remove>("remove", {arg("rid"), arg("item")}),
    command<remove_at>("remove_at", {arg("rid"), arg("position")}),
    command<set_accelerator>("set_accelerator", {arg("rid"), arg("accelerator")}),
    command<set_as_app_menu>("set_as_app_menu", {arg("rid")}),
    command<macos_only>("set_as_help_menu_for_nsapp"),
    command<set_as_window_menu>("set_as_window_menu", {arg("rid"), arg("window")}),
    command<macos_only>("set_as_windows_menu_for_nsapp"),
    command<set_checked>("set_checked", {arg("rid"), arg("checked")}),
    command<set_enabled>("set_enabled", {arg("rid"), arg("enabled")}),
    command<set_icon>("set_icon", {arg("rid"), arg("icon")}),
    command<set_text>("set_text", {arg("rid"), arg("text")}),
    command<text>("text", {arg("rid")}),
};

}  // namespace

std::span<const command_entry> menu_commands() { return kMenuCommands; }

}  // namespace tarvisk::framework
