// What the program shows through Win32, read from inside its process: Wine keeps menus per
// process (another process's GetMenuItemCount fails), and the notification area says nothing
// of its icons to other programs. These commands are the test's, not the engine's.
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>

#include <string>
#include <vector>

#include "fake.h"

namespace fake_webview2 {
namespace {

json read_menu(HMENU menu, int depth) {
  json items = json::array();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256]{};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = static_cast<UINT>(std::size(text));
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    json item = {{"text", utf8(text)},
                 {"command", info.wID},
                 {"separator", (info.fType & MFT_SEPARATOR) != 0},
                 {"disabled", (info.fState & MFS_DISABLED) != 0},
                 {"checked", (info.fState & MFS_CHECKED) != 0}};
    if (info.hSubMenu && depth < 8) item["items"] = read_menu(info.hSubMenu, depth + 1);
    items.push_back(std::move(item));
  }
  return items;
}

// The visible windows of the loop's thread with this class.
std::vector<HWND> thread_windows(const wchar_t* class_name) {
  struct search {
    const wchar_t* name;
    std::vector<HWND> found;
  } state{class_name, {}};
  EnumThreadWindows(
      loop_thread(),
      [](HWND each, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<search*>(data);
        wchar_t name[64]{};
        GetClassNameW(each, name, 64);
        if (lstrcmpW(name, s->name) == 0) s->found.push_back(each);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&state));
  return state.found;
}

// The pop-up menu open now (its menu window shows while the menu's own loop runs).
HWND open_popup() {
  for (HWND each : thread_windows(L"#32768"))
    if (IsWindowVisible(each)) return each;
  return nullptr;
}

}  // namespace

bool run_win32_probe(const json& c, HWND parent, const json& id) {
  const std::string what = c.at("do").get<std::string>();
  HWND top = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  if (what == "read-menus") {
    // The view's window's menu bar and the pop-up menu open now, each null when there is none.
    HMENU bar = top ? GetMenu(top) : nullptr;
    HWND popup = open_popup();
    auto menu = popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
    log({{"event", "menus"}, {"id", id}, {"bar", bar ? read_menu(bar, 0) : json()},
         {"popup", menu ? read_menu(menu, 0) : json()}});
  } else if (what == "menu-command") {
    // A click on a menu-bar item: its WM_COMMAND to the view's window.
    const UINT command = c.at("command").get<UINT>();
    const bool posted = top && PostMessageW(top, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    log({{"event", "menu-command-posted"}, {"id", id}, {"posted", posted}});
  } else if (what == "popup-keys") {
    // Keys typed into the open pop-up menu, which its own loop reads.
    HWND popup = open_popup();
    for (const json& key : c.at("keys"))
      if (popup) PostMessageW(popup, WM_KEYDOWN, key.get<WPARAM>(), 1);
    log({{"event", "popup-keys-posted"}, {"id", id}, {"posted", popup != nullptr}});
  } else if (what == "tray-probe") {
    // Which of the program's icon windows (by class) the notification area holds an icon of:
    // a change of nothing succeeds only for an icon it holds.
    json shown = json::array();
    const std::string name = c.at("class").get<std::string>();
    const std::wstring class_name(name.begin(), name.end());  // an ASCII class name
    for (HWND window : thread_windows(class_name.c_str())) {
      NOTIFYICONDATAW probe{};
      probe.cbSize = sizeof probe;
      probe.hWnd = window;
      probe.uID = c.value("uid", 1u);
      shown.push_back(Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE);
    }
    log({{"event", "tray"}, {"id", id}, {"shown", shown},
         {"shell_tray", FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr}});
  } else {
    return false;
  }
  return true;
}

}  // namespace fake_webview2
