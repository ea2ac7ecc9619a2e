/*
 * Turns names and accelerator texts from commands into the values a menu node keeps, and lets
 * native menus be built from such nodes. A node is plain data until `view` is first called, which
 * creates the one view it owns. The fields are public, so code that changes them has to call
 * `items_changed` or `state_changed` afterwards, or the view is not told. Activations come back
 * through `on_menu_activate`, which handles the node's own effect first and the page's callback
 * last.
 */
#include "framework/commands/menu_model.h"

#include <algorithm>
#include <string>
#include <utility>

#include "framework/commands/group_table.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

// Only ASCII letters change. The bytes of a longer UTF-8 character lie above 0x7f and pass
// through, so "É" stays "É" whatever the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Whether `text` is one UTF-8 character, and not a control character.
bool one_character(std::string_view text) {
  if (text.empty()) return false;
  auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte fixes the length: 0xc3 >> 5 is 0x6, so "é" (0xc3 0xa9) must be two bytes. A
  // stray continuation byte such as 0xa9 gives 0, which the size check then refuses.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                                                   : (lead >> 3) == 0x1e ? 4 : 0;
  if (length != text.size()) return false;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return false;
  return lead >= 0x20 && lead != 0x7f;  // no control character is a key
}

struct key_name {
  const char* name;  // as the model keeps it
  // Written in lower case, since they are compared with the lowered input as they stand. Unused
  // places are null and skipped.
  const char* aliases[3];
};

// Names in lower case match any spelling; the aliases cover the common and GDK spellings.
constexpr key_name kKeyNames[] = {
    {"Space", {}},
    {"Tab", {}},
    {"Enter", {"return"}},
    {"Escape", {"esc"}},
    {"Backspace", {"back_space"}},
    {"Delete", {"del"}},
    {"Insert", {"ins"}},
    {"Home", {}},
    {"End", {}},
    {"PageUp", {"page_up", "pgup"}},
    {"PageDown", {"page_down", "pgdn"}},
    {"Up", {"arrowup"}},
    {"Down", {"arrowdown"}},
    {"Left", {"arrowleft"}},
    {"Right", {"arrowright"}},
    {"Plus", {}},
    {"Minus", {}},
};

// A single character is tried first, so "f" is the letter key and only longer names reach the
// function keys and the table. Letters are kept in lower case: "S" gives "s".
std::optional<std::string> key_from_name(std::string_view name) {
  if (one_character(name)) return lower(name);
  std::string l = lower(name);
  // At most two digits get through, so `stoi` can neither throw nor overflow. "f12" gives "F12";
  // "f0", "f05" and "f25" have the right form but give none.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
      std::all_of(l.begin() + 1, l.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int number = std::stoi(l.substr(1));
    if (number >= 1 && number <= 24 && l[1] != '0') return "F" + std::to_string(number);
    return std::nullopt;
  }
  for (const key_name& key : kKeyNames) {
    // The result is the table's own spelling, so "PGUP", "page_up" and "pageup" all become
    // "PageUp" and later code compares one form.
    if (l == lower(key.name)) return key.name;
    for (const char* alias : key.aliases)
      if (alias && l == alias) return key.name;
  }
  return std::nullopt;
}

}  // namespace

// Reads modifiers from the left, each ended by a plus, and takes what remains as the key.
// Modifiers may come in any order, and a repeated one changes nothing.
std::optional<platform::accelerator> parse_accelerator(std::string_view text) {
  platform::accelerator out;
  std::size_t start = 0;
  while (true) {
    // The search skips the first character of each part, so a plus there is not a divider. In
    // "Ctrl++" the first plus is at 4 and `start` becomes 5; the next search begins at 6, finds
    // nothing, and "+" is left as the key.
    std::size_t plus = text.find('+', start + 1);  // "Ctrl++" names the plus key
    if (plus == std::string_view::npos) break;
    std::string part = lower(text.substr(start, plus - start));
    // The portable spellings mean Ctrl here, while plain "cmd" means Super further down.
    if (part == "cmdorctrl" || part == "commandorcontrol" || part == "ctrl" || part == "control")
      out.ctrl = true;
    else if (part == "shift")
      out.shift = true;
    else if (part == "alt" || part == "option")
      out.alt = true;
    else if (part == "super" || part == "cmd" || part == "command" || part == "meta")
      out.super = true;
    else
      return std::nullopt;
    start = plus + 1;
  }
  // A text that ends after a modifier has no key: "Ctrl+" leaves `start` at 5, its full length. An
  // empty text ends here too.
  if (start >= text.size()) return std::nullopt;
  auto key = key_from_name(text.substr(start));
  if (!key) return std::nullopt;
  out.key = std::move(*key);
  return out;
}

// The order is fixed, whatever order was parsed: "shift+ctrl+s" is shown as "Ctrl+Shift+S".
std::string accelerator_text(const platform::accelerator& accelerator) {
  std::string text;
  if (accelerator.ctrl) text += "Ctrl+";
  if (accelerator.alt) text += "Alt+";
  if (accelerator.shift) text += "Shift+";
  if (accelerator.super) text += "Super+";
  const std::string& key = accelerator.key;
  // Letter keys are kept in lower case and raised only for display. Names such as "PageUp" and
  // characters outside ASCII are shown as kept.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z')
    text += static_cast<char>(key[0] - 'a' + 'A');
  else
    text += key;
  return text;
}

// Names match exactly, in lower case. A name added here also needs a branch in `run_predefined`,
// or activating its item does nothing beyond the page's callback.
std::optional<std::string> predefined_text(std::string_view which,
                                           const context::app_context& context) {
  if (which == "separator") return "";
  if (which == "about") return "About " + context.product_name();
  if (which == "quit") return "Quit " + context.product_name();
  if (which == "close_window") return "Close Window";
  if (which == "minimize") return "Minimize";
  if (which == "maximize") return "Maximize";
  if (which == "fullscreen") return "Toggle Full Screen";
  if (which == "undo") return "Undo";
  if (which == "redo") return "Redo";
  if (which == "cut") return "Cut";
  if (which == "copy") return "Copy";
  if (which == "paste") return "Paste";
  if (which == "select_all") return "Select All";
  return std::nullopt;
}

const char* kind_name(menu_node::kind k) {
  using kind = menu_node::kind;
  switch (k) {
    case kind::menu:
      return "menu";
    case kind::submenu:
      return "submenu";
    case kind::item:
      return "item";
    case kind::check:
      return "check";
    case kind::icon:
      return "icon";
    case kind::predefined:
      return "predefined";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "item";
}

std::optional<menu_node::kind> kind_from_name(std::string_view name) {
  using kind = menu_node::kind;
  // Searching through `kind_name` keeps the spellings in one place, but a new kind has to be added
  // to this list as well.
  for (kind k : {kind::menu, kind::submenu, kind::item, kind::check, kind::icon, kind::predefined})
    if (name == kind_name(k)) return k;
  return std::nullopt;
}

menu_node::menu_node(app_handle app, std::string webview, kind k)
    : app_(std::move(app)), webview_(std::move(webview)), kind_(k) {}

void menu_node::items_changed() {
  if (view_) view_->items_changed();
}

void menu_node::state_changed() {
  if (view_) view_->state_changed();
}

// A snapshot of the node for the native side, which knows fewer types: a menu is described as a
// submenu, and an icon item as a plain item with pixels.
platform::menu_entry menu_node::entry() const {
  using entry_kind = platform::menu_entry::kind;
  platform::menu_entry out;
  switch (kind_) {
    case kind::menu:
    case kind::submenu:
      out.type = entry_kind::submenu;
      break;
    case kind::check:
      out.type = entry_kind::check;
      break;
    case kind::predefined:
      out.type = predefined == "separator" ? entry_kind::separator : entry_kind::item;
      break;
    case kind::item:
    case kind::icon:
      out.type = entry_kind::item;
      break;
  }
  out.text = text;
  out.enabled = enabled;
  out.checked = checked;
  out.accelerator = accelerator;
  // An image left on a node of another kind is ignored.
  if (kind_ == kind::icon && icon) out.icon = icon->pixels();
  return out;
}

// The pointers are borrowed from `items` and hold only while the nodes live. No entry of `items`
// may be null.
std::vector<platform::menu_source*> menu_node::children() const {
  std::vector<platform::menu_source*> out;
  // A menu is no item; only submenus nest.
  for (const auto& item : items)
    if (item->type() != kind::menu) out.push_back(item.get());
  return out;
}

platform::menu_view& menu_node::view() {
  // The view is given this very object as its source, so the node must stay at its address while
  // the view exists.
  if (!view_) view_ = platform::create_menu_view(*this);
  return *view_;
}

void menu_node::on_menu_activate(const std::string& window_label, bool now_checked) {
  if (kind_ == kind::submenu || kind_ == kind::menu) return;
  if (kind_ == kind::check) {
    // The native side reports the new state, and it is taken over rather than toggled, so the two
    // cannot drift apart.
    checked = now_checked;
    state_changed();  // every other form of the item shows the new state too
  }
  // A predefined item may close the window and with it this node: nothing of it is read after.
  app_handle app = app_;
  std::string webview = webview_;
  std::optional<std::uint32_t> callback = handler;
  nlohmann::json payload = {{"id", id}};
  if (kind_ == kind::predefined) run_predefined(window_label);
  if (callback) run_page_callback(app, webview, *callback, payload);
}

// Without a window of that label, "about" and "quit" still work; the other actions fall through to
// the last branch, find no view and do nothing.
void menu_node::run_predefined(const std::string& window_label) {
  window* w = app_.windows().find(window_label);
  platform::native_window* native = w ? &native_window(*w) : nullptr;
  // A copy, as closing a window below may destroy this node and its strings.
  const std::string which = predefined;
  if (which == "about") {
    const auto& context = app_.context();
    platform::show_about_dialog(native, context.product_name(), context.version());
  } else if (which == "quit") {
    // Closing one window may free this node, so the loop works on its own handle. Each label is
    // looked up again because its window may be gone by then.
    app_handle app = app_;
    for (const std::string& label : app.windows().labels())
      if (window* each = app.windows().find(label)) framework::native_window(*each).close();
  } else if (native && which == "close_window") {
    native->close();
  } else if (native && which == "minimize") {
    platform::apply_window_action(*native, platform::window_action::minimize);
  } else if (native && which == "maximize") {
    // A toggle: activating the item again restores the window. Full screen below works the same
    // way.
    platform::apply_window_action(*native, platform::window_action::toggle_maximize);
  } else if (native && which == "fullscreen") {
    platform::apply_window_action(*native, platform::window_action::toggle_fullscreen);
  } else if (engine_view* view = w ? window_view(*w) : nullptr) {
    static constexpr std::pair<const char*, editing_command> kEditing[] = {
        {"undo", editing_command::undo},   {"redo", editing_command::redo},
        {"cut", editing_command::cut},     {"copy", editing_command::copy},
        {"paste", editing_command::paste}, {"select_all", editing_command::select_all}};
    // A name that is in neither the branches above nor this table, such as "separator", ends here
    // without effect.
    for (const auto& [name, command] : kEditing)
      if (which == name) view->run_editing_command(command);
  }
}

}  // namespace tarvisk::framework
