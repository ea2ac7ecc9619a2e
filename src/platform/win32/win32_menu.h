// What the rest of the Win32 platform reaches of the HMENU menus: the loop's accelerators, the
// windows' WM_COMMAND and the tray's menu and icon.
#pragma once

#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace tarvisk::platform::win32 {

// Runs the accelerator of a window's menu bar for a key message to that window or one of its
// children; true when the message was one and is handled.
bool translate_menu_accelerator(MSG& message);
// The command of the enabled menu-bar item whose accelerator is `key` (a virtual key) with the
// modifiers that the thread's keyboard state holds now, for a key pressed in `window` or one of
// its children; 0 when there is none. For keys that reach the program other than through its
// loop (a web view's own process); send it to the window as the accelerator's WM_COMMAND.
UINT menu_accelerator_command(HWND window, UINT key);
// A WM_COMMAND from a menu item or an accelerator: the item's activation. False for an id
// that is no item of ours.
bool run_menu_command(UINT id);
// The window goes: its menu bar and accelerators with it.
void forget_window_menus(HWND window);

// A new pop-up HMENU that shows `menu`'s items from now on, its activations for `window_tag`,
// its icons at the scale of `owner`'s monitor (the system's without one).
HMENU attach_popup_menu(menu_source& menu, const std::string& window_tag, HWND owner);
// Stops following and destroys a menu from attach_popup_menu.
void destroy_popup_menu(HMENU menu);
// Shows `menu` (from attach_popup_menu) at `at` in screen pixels for `owner` until it is
// dismissed, then runs the chosen item, if any.
void track_popup_menu(HMENU menu, HWND owner, POINT at);

// A 32-bit DIB section of `icon`'s pixels scaled to `size`×`size`, premultiplied when asked
// (menu bitmaps are, icon colour bitmaps are not). nullptr when the system refuses.
HBITMAP bitmap_from_icon(const context::window_icon& icon, int size, bool premultiplied);

// The small icon's size (menu items, the tray) at the scale of `window`'s monitor; the system
// scale's without a window.
int small_icon_size(HWND window);
// `window` moved to a monitor of another scale: the icons of the menus over it are made again.
void window_scale_changed(HWND window);

// An icon of `icon`'s pixels at `size`×`size` (the tray's); nullptr when the system refuses.
HICON icon_from_pixels(const context::window_icon& icon, int size);

}  // namespace tarvisk::platform::win32
