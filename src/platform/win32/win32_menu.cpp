// Menus drawn with HMENU from the framework's model. Every form of a node (its item in a menu
// bar, a pop-up or a tray menu) is a menu item with a command id of its own; the forms are kept
// in one table, so that a node that changes or goes finds all of them, and a WM_COMMAND finds
// its node. Main thread only.
#include "platform/win32/win32_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win32_window.h"

namespace tarvisk::platform {
namespace {

// Command ids of menu items: below the system commands (SC_*, from 0xF000), and 16 bits, as
// WM_COMMAND carries them.
constexpr UINT kFirstCommand = 0x1000;
constexpr UINT kLastCommand = 0xEFFF;

class win32_menu_view;

enum class shell_kind { bar, popup, submenu };

// An HMENU that shows one node's items.
struct shell_form {
  win32_menu_view* view;
  HMENU menu;
  std::string window;
  HWND bar_window;  // the window whose menu bar this menu is or is under; its keys work
  shell_kind kind;
  HWND owner;  // the window it shows over, whose monitor's scale its icons take; may be none
};

// One node's item in one HMENU.
struct item_form {
  win32_menu_view* view;
  HMENU parent;
  HMENU submenu = nullptr;
  HBITMAP bitmap = nullptr;
  std::string window;
  HWND bar_window = nullptr;
  HWND owner = nullptr;
};

struct menu_table {
  std::vector<shell_form> shells;
  std::map<UINT, item_form> items;
  std::map<HWND, HACCEL> accelerators;
  std::set<HWND> stale_bars;  // bars to draw again and whose accelerators to make again
  UINT next_command = kFirstCommand;
};

// Never destroyed: a model that outlives main() still takes its forms out of it.
menu_table& table() {
  static menu_table* state = new menu_table;
  return *state;
}

shell_form* find_shell(HMENU menu) {
  for (shell_form& shell : table().shells)
    if (shell.menu == menu) return &shell;
  return nullptr;
}

void forget_shell(HMENU menu) {
  std::erase_if(table().shells, [&](const shell_form& s) { return s.menu == menu; });
}

UINT new_command() {
  menu_table& state = table();
  for (UINT tried = 0; tried <= kLastCommand - kFirstCommand; ++tried) {
    UINT id = state.next_command;
    state.next_command = id == kLastCommand ? kFirstCommand : id + 1;
    if (!state.items.contains(id)) return id;
  }
  return 0;  // every id in use
}

// The virtual key of the model's key, and whether the character needs Shift on this keyboard;
// none for a key that no key of the keyboard types.
std::optional<std::pair<WORD, bool>> virtual_key_of(const std::string& key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return std::pair<WORD, bool>{WORD(c - 'a' + 'A'), false};
    if (c >= '0' && c <= '9') return std::pair<WORD, bool>{WORD(c), false};
  }
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    const int n = std::atoi(key.c_str() + 1);
    if (n >= 1 && n <= 24) return std::pair<WORD, bool>{WORD(VK_F1 + n - 1), false};
  }
  static constexpr std::pair<const char*, WORD> kNames[] = {
      {"Space", VK_SPACE},    {"Tab", VK_TAB},       {"Enter", VK_RETURN},  {"Escape", VK_ESCAPE},
      {"Backspace", VK_BACK}, {"Delete", VK_DELETE}, {"Insert", VK_INSERT}, {"Home", VK_HOME},
      {"End", VK_END},        {"PageUp", VK_PRIOR},  {"PageDown", VK_NEXT}, {"Up", VK_UP},
      {"Down", VK_DOWN},      {"Left", VK_LEFT},     {"Right", VK_RIGHT},   {"Plus", VK_OEM_PLUS},
      {"Minus", VK_OEM_MINUS}};
  for (const auto& [name, vk] : kNames)
    if (key == name) return std::pair<WORD, bool>{vk, false};
  const std::wstring wide = win32::widen(key);
  if (wide.size() != 1) return std::nullopt;
  const SHORT scan = VkKeyScanW(wide[0]);
  // Not on this keyboard, or only with Ctrl or Alt held.
  if (scan == -1 || (HIBYTE(scan) & 6) != 0) return std::nullopt;
  return std::pair<WORD, bool>{LOBYTE(scan), (HIBYTE(scan) & 1) != 0};
}

// "Ctrl+Shift+S", as Windows menus show an accelerator.
std::wstring accelerator_label(const accelerator& accelerator) {
  std::wstring text;
  if (accelerator.ctrl) text += L"Ctrl+";
  if (accelerator.alt) text += L"Alt+";
  if (accelerator.shift) text += L"Shift+";
  if (accelerator.super) text += L"Win+";
  std::wstring key = win32::widen(accelerator.key);
  if (key.size() == 1) key[0] = static_cast<wchar_t>(towupper(key[0]));
  return text + key;
}

// The item's text with its accelerator after a tab; "&" is shown as itself, not as a mnemonic.
std::wstring item_label(const menu_entry& entry) {
  std::wstring text;
  for (wchar_t c : win32::widen(entry.text)) {
    text += c;
    if (c == L'&') text += L'&';
  }
  if (entry.accelerator) text += L"\t" + accelerator_label(*entry.accelerator);
  return text;
}

int position_of(HMENU parent, UINT id) {
  const int count = GetMenuItemCount(parent);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    if (GetMenuItemInfoW(parent, static_cast<UINT>(i), TRUE, &info) && info.wID == id) return i;
  }
  return -1;
}

void drop_items(HMENU menu);

// Takes one form out of its menu, with the menu under it.
void drop_item(UINT id) {
  menu_table& state = table();
  auto it = state.items.find(id);
  if (it == state.items.end()) return;
  item_form form = it->second;
  state.items.erase(it);
  if (int at = position_of(form.parent, id); at >= 0)
    RemoveMenu(form.parent, static_cast<UINT>(at), MF_BYPOSITION);
  if (form.submenu) {
    drop_items(form.submenu);
    forget_shell(form.submenu);
    DestroyMenu(form.submenu);
  }
  if (form.bitmap) DeleteObject(form.bitmap);
  if (form.bar_window) state.stale_bars.insert(form.bar_window);
}

void drop_items(HMENU menu) {
  std::vector<UINT> ids;
  for (const auto& [id, form] : table().items)
    if (form.parent == menu) ids.push_back(id);
  for (UINT id : ids) drop_item(id);
  while (GetMenuItemCount(menu) > 0) RemoveMenu(menu, 0, MF_BYPOSITION);
}

// Draws the bars that changed again, with their accelerators.
void flush_bars();

class win32_menu_view final : public menu_view {
 public:
  explicit win32_menu_view(menu_source& source) : source_(source) {}

  ~win32_menu_view() override {
    menu_table& state = table();
    std::vector<UINT> ids;
    for (const auto& [id, form] : state.items)
      if (form.view == this) ids.push_back(id);
    for (UINT id : ids) drop_item(id);
    // What is left are menus that others own (a window's bar, a pop-up, a tray's menu): they
    // stay, empty.
    std::vector<HMENU> menus;
    for (const shell_form& shell : state.shells)
      if (shell.view == this) menus.push_back(shell.menu);
    for (HMENU menu : menus) {
      if (shell_form* shell = find_shell(menu); shell && shell->bar_window)
        state.stale_bars.insert(shell->bar_window);
      drop_items(menu);
      forget_shell(menu);
    }
    flush_bars();
  }

  menu_source& source() { return source_; }

  void attach_shell(HMENU menu, const std::string& window, HWND bar_window, shell_kind kind,
                    HWND owner) {
    table().shells.push_back({this, menu, window, bar_window, kind, owner});
    fill(menu);
  }

  void items_changed() override {
    std::vector<HMENU> menus;
    for (const shell_form& shell : table().shells)
      if (shell.view == this) menus.push_back(shell.menu);
    for (HMENU menu : menus) fill(menu);
    flush_bars();
  }

  void state_changed() override {
    const menu_entry entry = source_.entry();
    for (auto& [id, form] : table().items)
      if (form.view == this) apply_state(id, form, entry);
    flush_bars();
  }

 private:
  void fill(HMENU menu) {
    shell_form* shell = find_shell(menu);
    if (!shell) return;
    const std::string window = shell->window;
    const HWND bar_window = shell->bar_window;
    const HWND owner = shell->owner;
    drop_items(menu);
    for (menu_source* child : source_.children())
      static_cast<win32_menu_view&>(child->view()).append_to(menu, window, bar_window, owner);
    if (bar_window) table().stale_bars.insert(bar_window);
  }

  void append_to(HMENU parent, const std::string& window, HWND bar_window, HWND owner) {
    const UINT id = new_command();
    if (!id) return;
    const menu_entry entry = source_.entry();
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE;
    info.wID = id;
    info.fType = entry.type == menu_entry::kind::separator ? MFT_SEPARATOR : MFT_STRING;
    // With its text from the start: a string item inserted without one is taken for a
    // separator (Wine) and stays one.
    std::wstring text;
    if (entry.type != menu_entry::kind::separator) {
      text = item_label(entry);
      info.fMask |= MIIM_STRING;
      info.dwTypeData = text.data();
    }
    item_form form{this, parent, nullptr, nullptr, window, bar_window, owner};
    if (entry.type == menu_entry::kind::submenu) {
      form.submenu = CreatePopupMenu();
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = form.submenu;
    }
    if (!InsertMenuItemW(parent, static_cast<UINT>(GetMenuItemCount(parent)), TRUE, &info)) {
      if (form.submenu) DestroyMenu(form.submenu);
      return;
    }
    item_form& kept = table().items.emplace(id, form).first->second;
    apply_state(id, kept, entry);
    if (form.submenu) attach_shell(form.submenu, window, bar_window, shell_kind::submenu, owner);
  }

  static void apply_state(UINT id, item_form& form, const menu_entry& entry) {
    const int at = position_of(form.parent, id);
    if (at < 0) return;
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    info.fState = (entry.enabled ? MFS_ENABLED : MFS_DISABLED) |
                  (entry.type == menu_entry::kind::check && entry.checked ? MFS_CHECKED : 0);
    std::wstring text;
    HBITMAP bitmap = nullptr;
    if (entry.type != menu_entry::kind::separator) {
      text = item_label(entry);
      info.fMask |= MIIM_STRING | MIIM_BITMAP;
      info.dwTypeData = text.data();
      if (entry.icon)
        bitmap = win32::bitmap_from_icon(*entry.icon, win32::small_icon_size(form.owner), true);
      info.hbmpItem = bitmap;
    }
    SetMenuItemInfoW(form.parent, static_cast<UINT>(at), TRUE, &info);
    if (form.bitmap) DeleteObject(form.bitmap);
    form.bitmap = bitmap;
    if (form.bar_window) table().stale_bars.insert(form.bar_window);
  }

  menu_source& source_;
};

void rebuild_bar(HWND window) {
  menu_table& state = table();
  if (auto it = state.accelerators.find(window); it != state.accelerators.end()) {
    DestroyAcceleratorTable(it->second);
    state.accelerators.erase(it);
  }
  if (!IsWindow(window)) return;
  DrawMenuBar(window);
  std::vector<ACCEL> keys;
  for (const auto& [id, form] : state.items) {
    if (form.bar_window != window) continue;
    const menu_entry entry = form.view->source().entry();
    if (!entry.accelerator) continue;
    auto vk = virtual_key_of(entry.accelerator->key);
    // The Windows key has no accelerator flag: such an item only shows its keys.
    if (!vk || entry.accelerator->super) continue;
    BYTE flags = FVIRTKEY;
    if (entry.accelerator->ctrl) flags |= FCONTROL;
    if (entry.accelerator->alt) flags |= FALT;
    if (entry.accelerator->shift || vk->second) flags |= FSHIFT;
    keys.push_back(ACCEL{flags, vk->first, static_cast<WORD>(id)});
  }
  if (keys.empty()) return;
  if (HACCEL made = CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size())))
    state.accelerators[window] = made;
}

void flush_bars() {
  std::set<HWND> stale = std::move(table().stale_bars);
  table().stale_bars.clear();
  for (HWND window : stale) rebuild_bar(window);
}

}  // namespace

namespace win32 {

bool translate_menu_accelerator(MSG& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
  menu_table& state = table();
  if (state.accelerators.empty() || !message.hwnd) return false;
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  auto it = state.accelerators.find(root);
  return it != state.accelerators.end() && TranslateAcceleratorW(root, it->second, &message);
}

UINT menu_accelerator_command(HWND window, UINT key) {
  menu_table& state = table();
  HWND root = window ? GetAncestor(window, GA_ROOT) : nullptr;
  auto it = state.accelerators.find(root);
  // A disabled window (a modal dialog over it) takes no accelerator, as in its loop.
  if (it == state.accelerators.end() || !IsWindowEnabled(root)) return 0;
  const int count = CopyAcceleratorTableW(it->second, nullptr, 0);
  std::vector<ACCEL> keys(static_cast<std::size_t>(std::max(count, 0)));
  if (keys.empty() || CopyAcceleratorTableW(it->second, keys.data(), count) != count) return 0;
  BYTE held = 0;
  if (GetKeyState(VK_CONTROL) < 0) held |= FCONTROL;
  if (GetKeyState(VK_MENU) < 0) held |= FALT;
  if (GetKeyState(VK_SHIFT) < 0) held |= FSHIFT;
  for (const ACCEL& each : keys) {
    if (each.key != key || (each.fVirt & (FCONTROL | FALT | FSHIFT)) != held) continue;
    auto item = state.items.find(each.cmd);
    // A disabled item's keys go on to the page, as a disabled item's keys do on GTK.
    if (item == state.items.end() || !item->second.view->source().entry().enabled) return 0;
    return each.cmd;
  }
  return 0;
}

bool run_menu_command(UINT id) {
  menu_table& state = table();
  auto it = state.items.find(id);
  if (it == state.items.end()) return false;
  item_form& form = it->second;
  const menu_entry entry = form.view->source().entry();
  if (!entry.enabled || entry.type == menu_entry::kind::submenu ||
      entry.type == menu_entry::kind::separator)
    return true;
  bool checked = false;
  if (entry.type == menu_entry::kind::check) {
    // The clicked form shows its new state at once; the model then sets every form's.
    const int at = position_of(form.parent, id);
    checked = !(at >= 0 &&
                (GetMenuState(form.parent, static_cast<UINT>(at), MF_BYPOSITION) & MF_CHECKED));
    if (at >= 0)
      CheckMenuItem(form.parent, static_cast<UINT>(at),
                    MF_BYPOSITION | (checked ? MF_CHECKED : MF_UNCHECKED));
  }
  menu_source& source = form.view->source();
  const std::string window = form.window;
  // The last use of the form: the model may close the window, and the menus with it.
  source.on_menu_activate(window, checked);
  return true;
}

void forget_window_menus(HWND window) {
  menu_table& state = table();
  std::vector<HMENU> bars;
  for (const shell_form& shell : state.shells)
    if (shell.kind == shell_kind::bar && shell.bar_window == window) bars.push_back(shell.menu);
  // The window destroys its menu itself.
  for (HMENU bar : bars) {
    drop_items(bar);
    forget_shell(bar);
  }
  state.stale_bars.erase(window);
  if (auto it = state.accelerators.find(window); it != state.accelerators.end()) {
    DestroyAcceleratorTable(it->second);
    state.accelerators.erase(it);
  }
}

HMENU attach_popup_menu(menu_source& menu, const std::string& window_tag, HWND owner) {
  HMENU popup = CreatePopupMenu();
  if (popup)
    static_cast<win32_menu_view&>(menu.view())
        .attach_shell(popup, window_tag, nullptr, shell_kind::popup, owner);
  return popup;
}

int small_icon_size(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : 0;
  return dpi ? GetSystemMetricsForDpi(SM_CXSMICON, dpi) : GetSystemMetrics(SM_CXSMICON);
}

void window_scale_changed(HWND window) {
  std::set<win32_menu_view*> views;
  for (const auto& [id, form] : table().items)
    if (form.owner == window) views.insert(form.view);
  // Each view sets its forms' states again, their icons at the new scale among them.
  for (win32_menu_view* view : views) view->state_changed();
}

void destroy_popup_menu(HMENU menu) {
  if (find_shell(menu)) {
    drop_items(menu);
    forget_shell(menu);
  }
  DestroyMenu(menu);
}

void track_popup_menu(HMENU menu, HWND owner, POINT at) {
  // The chosen id comes back here rather than as WM_COMMAND: a tray's hidden window has no
  // window procedure of the menus'.
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                     (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  const UINT id = static_cast<UINT>(TrackPopupMenuEx(menu, flags, at.x, at.y, owner, nullptr));
  if (id) run_menu_command(id);
}

HBITMAP bitmap_from_icon(const context::window_icon& icon, int size, bool premultiplied) {
  if (size <= 0 || icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = size;
  header.bmiHeader.biHeight = -size;  // top down
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Each pixel averages the source pixels it covers (at least one), weighted by alpha so that
  // transparent pixels lend no colour.
  for (int y = 0; y < size; ++y) {
    const std::uint32_t y0 = std::uint32_t(std::uint64_t(y) * icon.height / size);
    const std::uint32_t y1 =
        std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * icon.height / size));
    for (int x = 0; x < size; ++x) {
      const std::uint32_t x0 = std::uint32_t(std::uint64_t(x) * icon.width / size);
      const std::uint32_t x1 =
          std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * icon.width / size));
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          const std::uint8_t* p = icon.rgba.data() + (std::size_t{sy} * icon.width + sx) * 4;
          r += std::uint64_t(p[0]) * p[3];
          g += std::uint64_t(p[1]) * p[3];
          b += std::uint64_t(p[2]) * p[3];
          a += p[3];
          ++n;
        }
      std::uint8_t* q = out + (std::size_t(y) * size + x) * 4;
      const std::uint8_t alpha = static_cast<std::uint8_t>(a / n);
      // Premultiplied: colour sums over n pixels times 255; straight: over the alpha sum.
      const std::uint64_t divisor = premultiplied ? n * 255 : (a ? a : 1);
      q[0] = static_cast<std::uint8_t>(b / divisor);
      q[1] = static_cast<std::uint8_t>(g / divisor);
      q[2] = static_cast<std::uint8_t>(r / divisor);
      q[3] = alpha;
    }
  }
  GdiFlush();
  return bitmap;
}

}  // namespace win32

const char* system_name() { return "Windows"; }

std::unique_ptr<menu_view> create_menu_view(menu_source& source) {
  return std::make_unique<win32_menu_view>(source);
}

status set_menu_bar(native_window& window, menu_source& menu, const std::string& window_tag) {
  HWND hwnd = win32::window_of(window);
  if (!hwnd) return error{"window not found: " + window_tag};
  HMENU bar = CreateMenu();
  if (!bar) return error{"runtime error: the system refused a menu bar"};
  static_cast<win32_menu_view&>(menu.view())
      .attach_shell(bar, window_tag, hwnd, shell_kind::bar, hwnd);
  HMENU old = GetMenu(hwnd);
  SetMenu(hwnd, bar);
  if (old) {
    if (find_shell(old)) {
      drop_items(old);
      forget_shell(old);
    }
    DestroyMenu(old);
  }
  table().stale_bars.insert(hwnd);
  flush_bars();
  return ok_status();
}

status popup_menu(native_window& window, menu_source& menu, std::optional<logical_point> at,
                  const std::string& window_tag) {
  HWND hwnd = win32::window_of(window);
  if (!hwnd) return error{"window not found: " + window_tag};
  POINT where{};
  if (at) {
    const double scale = window.scale_factor();
    where = {static_cast<LONG>(std::lround(at->x * scale)),
             static_cast<LONG>(std::lround(at->y * scale))};
    ClientToScreen(hwnd, &where);
  } else {
    GetCursorPos(&where);
  }
  HMENU popup = win32::attach_popup_menu(menu, window_tag, hwnd);
  if (!popup) return error{"runtime error: the system refused a pop-up menu"};
  // Shown once the command that asked for it is answered: the menu's own loop runs until it
  // is dismissed. The menu follows the model meanwhile.
  post([popup, hwnd, where] {
    if (IsWindow(hwnd)) win32::track_popup_menu(popup, hwnd, where);
    win32::destroy_popup_menu(popup);
  });
  return ok_status();
}

void apply_window_action(native_window& window, window_action action) {
  HWND hwnd = win32::window_of(window);
  switch (action) {
    case window_action::minimize:
      ShowWindow(hwnd, SW_MINIMIZE);
      break;
    case window_action::toggle_maximize:
      ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
      break;
    case window_action::toggle_fullscreen:
      // The shell's Win32 windows have no full-screen mode of their own: the engine's full
      // screen belongs to the page.
      break;
  }
}

void show_about_dialog(native_window* parent, const std::string& product,
                       const std::string& version) {
  MessageBoxW(parent ? win32::window_of(*parent) : nullptr,
              win32::widen(product + " " + version).c_str(),
              win32::widen("About " + product).c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace tarvisk::platform
