// Tray icons in the notification area through Shell_NotifyIconW. Each icon has a hidden window
// of its own that hears its clicks and Explorer's restarts, and opens its menu.
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_menu.h"
#include "platform/win32/win32_window.h"

namespace tarvisk::platform {
namespace {

constexpr wchar_t kTrayClass[] = L"TarviskTrayWindow";
constexpr UINT kTrayMessage = WM_APP + 2;
constexpr UINT kIconId = 1;

// The message Explorer broadcasts when it starts again: its notification area is empty then.
UINT taskbar_created() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

bool register_tray_class() {
  static const bool registered = [] {
    WNDCLASSEXW tray_class{};
    tray_class.cbSize = sizeof tray_class;
    tray_class.lpfnWndProc = DefWindowProcW;  // the icon sets its own procedure's data
    tray_class.hInstance = GetModuleHandleW(nullptr);
    tray_class.lpszClassName = kTrayClass;
    return RegisterClassExW(&tray_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

class win32_tray_icon final : public tray_icon {
 public:
  ~win32_tray_icon() override {
    remove();
    if (window_) DestroyWindow(window_);
    if (menu_) win32::destroy_popup_menu(menu_);
    if (icon_) DestroyIcon(icon_);
  }

  status create() {
    if (!register_tray_class()) return error{"runtime error: " + last_error()};
    // A hidden top-level window rather than a message-only one: only top-level windows hear
    // Explorer's broadcast.
    window_ = CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!window_) return error{"runtime error: " + last_error()};
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_proc));
    // Before Explorer made its notification area (a program started with the session), the
    // icon waits for Explorer's TaskbarCreated; a notification area that exists and refuses it
    // is a failure.
    if (!add() && FindWindowW(L"Shell_TrayWnd", nullptr))
      return error{"the notification area refused the icon"};
    return ok_status();
  }

  status set_icon(const context::window_icon* icon) override {
    HICON made = nullptr;
    if (icon) {
      // The notification area sits on the primary monitor, as the icon's hidden window does.
      made = win32::icon_from_pixels(*icon, win32::small_icon_size(window_));
      if (!made) return error{"the image could not be turned into an icon"};
    }
    if (icon_) DestroyIcon(icon_);
    icon_ = made;
    modify(NIF_ICON);
    return ok_status();
  }

  void set_menu(menu_source* menu, const std::string& window_tag) override {
    if (menu_) win32::destroy_popup_menu(menu_);
    menu_ = menu ? win32::attach_popup_menu(*menu, window_tag, window_) : nullptr;
  }

  // Windows shows no text beside a notification icon: the title has nowhere to go.
  void set_title(const std::string&) override {}

  void set_visible(bool visible) override {
    visible_ = visible;
    if (visible)
      add();
    else
      remove();
  }

  void set_options(const tray_options& options) override {
    options_ = options;
    modify(NIF_TIP | NIF_SHOWTIP);
  }

  // The shell takes the icon as a handle: no files.
  void set_icon_folder(const std::string&) override {}

 private:
  static std::string last_error() { return "system error " + std::to_string(GetLastError()); }

  NOTIFYICONDATAW data(UINT flags) const {
    NOTIFYICONDATAW out{};
    out.cbSize = sizeof out;
    out.hWnd = window_;
    out.uID = kIconId;
    out.uFlags = flags;
    out.uCallbackMessage = kTrayMessage;
    out.hIcon = icon_ ? icon_ : LoadIconW(nullptr, IDI_APPLICATION);
    if (options_.tooltip) {
      // The shell's field holds 127 characters and the end.
      std::wstring tip = win32::widen(*options_.tooltip);
      tip.resize(std::min<std::size_t>(tip.size(), std::size(out.szTip) - 1));
      std::copy(tip.begin(), tip.end(), out.szTip);
    }
    return out;
  }

  bool add() {
    if (shown_ || !visible_) return shown_;
    NOTIFYICONDATAW icon = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_ADD, &icon)) return false;
    // Version 4: the clicks come as NIN_SELECT and WM_CONTEXTMENU, with the point in wparam.
    icon.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &icon);
    shown_ = true;
    return true;
  }

  void remove() {
    if (!shown_) return;
    NOTIFYICONDATAW icon = data(0);
    Shell_NotifyIconW(NIM_DELETE, &icon);
    shown_ = false;
  }

  void modify(UINT flags) {
    if (!shown_) return;
    NOTIFYICONDATAW icon = data(flags);
    Shell_NotifyIconW(NIM_MODIFY, &icon);
  }

  void open_menu(POINT at) {
    if (!menu_) return;
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window_);
    HWND window = window_;
    win32::track_popup_menu(menu_, window, at);
    PostMessageW(window, WM_NULL, 0, 0);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<win32_tray_icon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    if (message == kTrayMessage) {
      const POINT at{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
      switch (LOWORD(lparam)) {
        case WM_CONTEXTMENU:
          self->open_menu(at);
          break;
        case NIN_SELECT:
        case NIN_KEYSELECT:
          if (self->options_.menu_on_left_click) self->open_menu(at);
          break;
        default:
          break;
      }
      return 0;
    }
    if (message == taskbar_created() && message != 0) {
      self->shown_ = false;
      self->add();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  tray_options options_;
  bool visible_ = true;
  bool shown_ = false;
};

}  // namespace

namespace win32 {
// An empty mask: the colour's alpha is the icon's shape.
HICON icon_from_pixels(const context::window_icon& icon, int size) {
  HBITMAP color = win32::bitmap_from_icon(icon, size, false);
  if (!color) return nullptr;
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  HICON made = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    made = CreateIconIndirect(&info);  // copies both bitmaps
    DeleteObject(mask);
  }
  DeleteObject(color);
  return made;
}

}  // namespace win32

// Shell_NotifyIconW shows tooltips and lets the program decide what a left click does; only a
// template icon, which recolours itself, has no counterpart.
status check_tray_options(const tray_options& options) {
  if (options.icon_as_template)
    return error{
        "template icons are not supported on Windows: the notification area draws "
        "icons as given"};
  return ok_status();
}

result<std::unique_ptr<tray_icon>> create_tray_icon(const std::string&, const std::string&) {
  auto icon = std::make_unique<win32_tray_icon>();
  if (status made = icon->create(); !made) return made.failure();
  return std::unique_ptr<tray_icon>(std::move(icon));
}

}  // namespace tarvisk::platform
