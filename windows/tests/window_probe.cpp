// Test helper run under Wine: opens the shell's windows through the platform layer as the
// framework does (the default icon, title, client size, resizable, position, shown) and prints
// one JSON line for each with what the system made of it: its DPI and the scale the platform
// reports, the client size in logical pixels, the frame and its monitor's work area in physical
// pixels, and the sizes of its small and big icons beside the sizes the system asks for.
// It carries the program's icon group, as tarvisk.exe does. The windows stay open side by side
// until the process ends. Exits 1 when a window cannot be made.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "context/embedded_data.h"
#include "platform/platform.h"
#include "platform/win32/win32_window.h"
#include "tarvisk/build_config.h"

namespace {

using namespace tarvisk;

class quiet_client final : public platform::native_window_client {
 public:
  bool on_close_requested() override { return true; }
  void on_destroyed() override {}
  bool on_key(const platform::key_event&) override { return false; }
  bool on_view_key(const platform::key_event&) override { return false; }
  bool on_view_button(unsigned) override { return false; }
  bool on_view_wheel(const platform::wheel_event&) override { return false; }
  void on_pinch_begin() override {}
  void on_pinch(double) override {}
};

struct window_request {
  const char* name;
  const char* title;
  platform::logical_size size;
  std::optional<platform::logical_point> position;
};

// The dashboard where the system puts it; a form at the position a page asks for; a form asked
// for far beyond the screen's bottom right.
const window_request kRequests[] = {
    {"dashboard", "Corvenna", {1200, 800}, std::nullopt},
    {"form", "填报表单", {1000, 880}, platform::logical_point{120, 90}},
    {"form_far_off", "填报表单", {1000, 880}, platform::logical_point{4000, 3000}},
};

// The side of the icon the window gives for WM_GETICON; 0 without one.
long icon_side(HWND window, WPARAM which) {
  auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, which, 0));
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  HBITMAP image = info.hbmColor ? info.hbmColor : info.hbmMask;
  GetObjectW(image, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

std::string rect_json(const RECT& r) {
  char text[96];
  std::snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
  return text;
}

std::string position_json(const std::optional<platform::logical_point>& position) {
  if (!position) return "null";
  char text[96];
  std::snprintf(text, sizeof text, "[%.17g, %.17g]", position->x, position->y);
  return text;
}

}  // namespace

int wmain() {
  if (status ready = platform::init_main_thread(build::kIdentifier); !ready) {
    std::fprintf(stderr, "window-probe: %s\n", ready.message().c_str());
    return 1;
  }
  const context::embedded::icon built = context::embedded::window_icon();
  const context::window_icon icon{built.width, built.height,
                                  {built.rgba.begin(), built.rgba.end()}};
  for (const window_request& request : kRequests) {
    quiet_client client;
    auto made = platform::create_window(client);
    if (!made) {
      std::fprintf(stderr, "window-probe: %s\n", made.message().c_str());
      return 1;
    }
    std::unique_ptr<platform::native_window> window = std::move(made).value();
    if (status set = window->set_icon(icon); !set) {
      std::fprintf(stderr, "window-probe: %s\n", set.message().c_str());
      return 1;
    }
    window->set_title(request.title);
    window->set_inner_size(request.size);
    window->set_resizable(true);
    if (request.position) window->set_position(*request.position);
    window->show();
    platform::iterate_loop(false);

    HWND handle = platform::win32::window_of(*window);
    const UINT dpi = GetDpiForWindow(handle);
    RECT frame{};
    GetWindowRect(handle, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST), &monitor);
    const platform::logical_size inner = window->inner_size();
    std::printf(
        "{\"name\": \"%s\", \"dpi\": %u, \"scale\": %.17g, \"asked\": [%.17g, %.17g], "
        "\"position\": %s, \"inner\": [%.17g, %.17g], \"frame\": %s, \"work\": %s, "
        "\"icons\": [%ld, %ld], \"metrics\": [%d, %d]}\n",
        request.name, dpi, window->scale_factor(), request.size.width, request.size.height,
        position_json(request.position).c_str(),
        inner.width, inner.height, rect_json(frame).c_str(), rect_json(monitor.rcWork).c_str(),
        icon_side(handle, ICON_SMALL), icon_side(handle, ICON_BIG),
        GetSystemMetricsForDpi(SM_CXSMICON, dpi), GetSystemMetricsForDpi(SM_CXICON, dpi));
    std::fflush(stdout);
    // Left open: the process ends with it. Without a window manager, Wine waits two seconds
    // for the desktop to let go of every shown window that is destroyed.
    window.release();
  }
  return 0;
}
