// The platform on Win32: a message loop on the main thread, top-level windows of one window
// class, posting through a message-only window, icons from pixels and task dialogs.
#include "platform/win32/win32_window.h"
#include "platform/win32/win32_menu.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <ole2.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "context/embedded_data.h"
#include "platform/window_placement.h"

namespace tarvisk::platform {
namespace win32 {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      length);
  return wide;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                      length, nullptr, nullptr);
  return out;
}

namespace {

struct key_row {
  unsigned virtual_key;
  key value;
};

constexpr key_row kKeys[] = {
    {'F', key::f},
    {'P', key::p},
    {'R', key::r},
    {'0', key::digit_0},
    {VK_OEM_PLUS, key::equal},  // the "=" key; "+" with Shift
    {VK_OEM_MINUS, key::minus},
    {VK_ADD, key::keypad_add},
    {VK_SUBTRACT, key::keypad_subtract},
    {VK_NUMPAD0, key::keypad_0},
    {VK_F3, key::f3},
    {VK_F5, key::f5},
    {VK_LEFT, key::left},
    {VK_RIGHT, key::right},
    {VK_BROWSER_BACK, key::browser_back},
    {VK_BROWSER_FORWARD, key::browser_forward},
    {VK_BROWSER_REFRESH, key::browser_reload},
    {VK_RETURN, key::enter},
    {VK_ESCAPE, key::escape},
};

}  // namespace

key_event key_from_virtual_key(unsigned virtual_key, modifiers held) {
  key value = key::other;
  for (const key_row& row : kKeys)
    if (row.virtual_key == virtual_key) value = row.value;
  return {value, held};
}

modifiers modifiers_now() {
  auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
  return {down(VK_CONTROL), down(VK_SHIFT), down(VK_MENU), down(VK_LWIN) || down(VK_RWIN)};
}

}  // namespace win32

namespace {

using win32::narrow;
using win32::widen;

constexpr wchar_t kWindowClass[] = L"TarviskWindow";
constexpr wchar_t kPostClass[] = L"TarviskPost";
constexpr UINT kRunPosted = WM_APP + 1;
constexpr double kDefaultDpi = 96.0;
// The program's icon group, as tarvisk.rc.in names it.
constexpr WORD kProgramIconGroup = 32512;
// DWMWA_USE_IMMERSIVE_DARK_MODE, which mingw's dwmapi.h lacks; Windows 10 before 20H1 took 19.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeBefore20H1 = 19;

// GetProcAddress hands back a generic function pointer; the detour through void (*)() keeps
// the cast to the real signature free of warnings.
template <typename Function>
Function system_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

HMODULE user32() {
  static HMODULE module = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

// Newest mechanism first; older systems lack the newer entry points, so each is looked up.
void make_process_per_monitor_dpi_aware() {
  using set_context_fn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set_context =
          system_function<set_context_fn>(user32(), "SetProcessDpiAwarenessContext")) {
    if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
      set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    return;
  }
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using set_awareness_fn = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
  if (auto set_awareness = system_function<set_awareness_fn>(shcore, "SetProcessDpiAwareness")) {
    set_awareness(PROCESS_PER_MONITOR_DPI_AWARE);
    return;
  }
  using set_aware_fn = BOOL(WINAPI*)();
  if (auto set_aware = system_function<set_aware_fn>(user32(), "SetProcessDPIAware")) set_aware();
}

double dpi_of(HWND window) {
  using get_dpi_fn = UINT(WINAPI*)(HWND);
  static auto get_dpi = system_function<get_dpi_fn>(user32(), "GetDpiForWindow");
  if (get_dpi && window) {
    if (UINT dpi = get_dpi(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDefaultDpi;
}

double dpi_of_monitor(HMONITOR monitor) {
  using get_dpi_fn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static auto get_dpi = system_function<get_dpi_fn>(
      LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (get_dpi && monitor && SUCCEEDED(get_dpi(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  return dpi_of(nullptr);
}

// Physical pixels to logical ones at `scale`.
logical_rect scaled(const RECT& r, double scale) {
  return {r.left / scale, r.top / scale, (r.right - r.left) / scale, (r.bottom - r.top) / scale};
}

std::optional<monitor> monitor_of(HMONITOR handle) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!handle || !GetMonitorInfoW(handle, &info)) return std::nullopt;
  const double scale = dpi_of_monitor(handle) / kDefaultDpi;
  return monitor{narrow(info.szDevice), scaled(info.rcMonitor, scale), scaled(info.rcWork, scale),
                 scale};
}

// The frame's thickness on each side for a window style at `dpi`.
frame_edges edges_for(DWORD style, DWORD ex_style, unsigned dpi) {
  using adjust_fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static auto adjust = system_function<adjust_fn>(user32(), "AdjustWindowRectExForDpi");
  RECT frame{0, 0, 0, 0};
  if (adjust)
    adjust(&frame, style, FALSE, ex_style, dpi);
  else
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  return {-frame.left, -frame.top, frame.right, frame.bottom};
}

// A system metric at `dpi`; the system's own DPI where the system cannot say.
int system_metric(int index, unsigned dpi) {
  using metric_fn = int(WINAPI*)(int, UINT);
  static auto metric = system_function<metric_fn>(user32(), "GetSystemMetricsForDpi");
  return metric ? metric(index, dpi) : GetSystemMetrics(index);
}

// Every monitor, the primary one first: a logical point that two monitors' logical areas hold
// goes to the first.
std::vector<monitor_layout> desktop_layout() {
  std::vector<std::pair<bool, monitor_layout>> found;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR handle, HDC, LPRECT, LPARAM data) noexcept -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(handle, &info)) return TRUE;
        auto rect = [](const RECT& r) { return pixel_rect{r.left, r.top, r.right, r.bottom}; };
        reinterpret_cast<std::vector<std::pair<bool, monitor_layout>>*>(data)->push_back(
            {(info.dwFlags & MONITORINFOF_PRIMARY) != 0,
             {rect(info.rcMonitor), rect(info.rcWork),
              static_cast<unsigned>(dpi_of_monitor(handle))}});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  std::stable_partition(found.begin(), found.end(), [](const auto& m) { return m.first; });
  std::vector<monitor_layout> out;
  for (const auto& m : found) out.push_back(m.second);
  return out;
}

// Whether `icon` is the build's default window icon, whose artwork the program's icon group
// carries at more sizes.
bool is_default_icon(const context::window_icon& icon) {
  const context::embedded::icon built = context::embedded::window_icon();
  return icon.width == built.width && icon.height == built.height &&
         std::equal(icon.rgba.begin(), icon.rgba.end(), built.rgba.begin(), built.rgba.end());
}

bool has_program_icon_group() {
  return FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconGroup),
                       RT_GROUP_ICON) != nullptr;
}

// The main thread's state: its message-only window, the posted work and the timers.
struct loop_state {
  HWND post_window = nullptr;  // written under mutex, once, by the main thread
  DWORD thread = 0;
  bool quit = false;
  std::mutex mutex;
  std::deque<std::function<void()>> posted;  // guarded by mutex
  std::map<UINT_PTR, std::function<void()>> timers;
  UINT_PTR next_timer = 1;
};

loop_state& loop() {
  static loop_state state;
  return state;
}

LRESULT CALLBACK post_window_proc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
  loop_state& state = loop();
  if (message == kRunPosted) {
    std::function<void()> fn;
    {
      std::lock_guard lock(state.mutex);
      if (state.posted.empty()) return 0;
      fn = std::move(state.posted.front());
      state.posted.pop_front();
    }
    fn();
    return 0;
  }
  if (message == WM_TIMER) {
    KillTimer(window, wparam);
    auto it = state.timers.find(wparam);
    if (it == state.timers.end()) return 0;
    std::function<void()> fn = std::move(it->second);
    state.timers.erase(it);
    fn();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class win32_timer final : public timer {
 public:
  explicit win32_timer(UINT_PTR id) : id_(id) {}
  ~win32_timer() override {
    loop_state& state = loop();
    if (state.timers.erase(id_) != 0) KillTimer(state.post_window, id_);
  }

 private:
  UINT_PTR id_;
};

class win32_native_window final : public native_window {
 public:
  explicit win32_native_window(native_window_client& client) : client_(client) {}

  status create() {
    // Created hidden with the system's default placement; sizes follow once its DPI is known.
    window_ = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) return error{"runtime error: " + last_error_text()};
    // Before it is first drawn, so that a dark frame never shows light first.
    follow_theme();
    return ok_status();
  }

  ~win32_native_window() override {
    if (window_) {
      // Destroyed by its owner rather than by the user: the client hears nothing of it.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
    if (icon_handle_) DestroyIcon(icon_handle_);
    if (small_icon_) DestroyIcon(small_icon_);
    if (big_icon_) DestroyIcon(big_icon_);
  }

  void set_title(const std::string& title) override {
    SetWindowTextW(window_, widen(title).c_str());
  }

  void set_inner_size(logical_size size) override {
    requested_inner_ = size;
    place(size);
  }

  void set_position(logical_point position) override {
    requested_position_ = position;
    place(requested_inner_.value_or(inner_size()));
  }

  void set_resizable(bool resizable) override {
    LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    style = resizable ? (style | WS_THICKFRAME | WS_MAXIMIZEBOX)
                      : (style & ~static_cast<LONG_PTR>(WS_THICKFRAME | WS_MAXIMIZEBOX));
    // The client area keeps its size when the frame changes.
    const logical_size inner = requested_inner_.value_or(inner_size());
    SetWindowLongPtrW(window_, GWL_STYLE, style);
    place(inner, SWP_FRAMECHANGED);
  }

  status set_icon(const context::window_icon& icon) override {
    if (status checked = check_icon(icon); !checked) return checked;
    // The default icon comes from the program's icon group at the sizes the system asks for;
    // the pixels serve where the program carries no group, or for any other icon.
    program_icon_ = is_default_icon(icon) && has_program_icon_group() &&
                    load_program_icons(static_cast<unsigned>(dpi_of(window_)));
    if (!program_icon_) {
      HICON made = make_icon(icon);
      if (!made) return error{"invalid icon: the system refused its pixels"};
      SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(made));
      SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(made));
      for (HICON old : {icon_handle_, small_icon_, big_icon_})
        if (old) DestroyIcon(old);
      icon_handle_ = made;
      small_icon_ = big_icon_ = nullptr;
    }
    icon_ = icon;
    return ok_status();
  }

  void host_view(native_view view, bool zoom_input) override {
    view_ = static_cast<HWND>(view.handle);
    zoom_input_ = zoom_input;
    if (!view_) return;
    SetParent(view_, window_);
    fit_view();
  }

  void remove_view() override {
    if (!view_) return;
    ShowWindow(view_, SW_HIDE);
    view_ = nullptr;
    zoom_input_ = false;
  }

  void show() override {
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
    SetFocus(view_ ? view_ : window_);
    // From now on the user moves and sizes it: later calls start from where it is.
    requested_inner_.reset();
    requested_position_.reset();
  }

  // Asynchronous, as a click on the close button is.
  void close() override { PostMessageW(window_, WM_CLOSE, 0, 0); }
  void destroy() override { DestroyWindow(window_); }

  std::string title() const override {
    int length = GetWindowTextLengthW(window_);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    length = GetWindowTextW(window_, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return narrow(text);
  }
  bool visible() const override { return IsWindowVisible(window_) != FALSE; }
  logical_size inner_size() const override {
    RECT client{};
    GetClientRect(window_, &client);
    const double scale = scale_factor();
    return {(client.right - client.left) / scale, (client.bottom - client.top) / scale};
  }
  logical_point position() const override {
    RECT frame{};
    GetWindowRect(window_, &frame);
    const double scale = scale_factor();
    return {frame.left / scale, frame.top / scale};
  }
  double scale_factor() const override { return dpi_of(window_) / kDefaultDpi; }
  const context::window_icon* icon() const override { return icon_ ? &*icon_ : nullptr; }
  bool view_has_focus() const override {
    HWND focus = GetFocus();
    return view_ && focus && (focus == view_ || IsChild(view_, focus));
  }
  platform::find_bar* find_bar() override { return nullptr; }
  platform::prompt_bar* prompt_bar() override { return nullptr; }
  platform::download_bar* download_bar() override { return nullptr; }
  // No bars of the shell's own: the engine's fullscreen has nothing to hide.
  void set_bars_hidden(bool) override {}

  logical_point inner_position() const override {
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    const double scale = scale_factor();
    return {origin.x / scale, origin.y / scale};
  }
  logical_rect outer_bounds() const override {
    RECT frame{};
    GetWindowRect(window_, &frame);
    return scaled(frame, scale_factor());
  }
  window_states states() const override {
    const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    window_states out;
    out.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
    out.closable = (style & WS_SYSMENU) != 0;
    out.decorated = (style & WS_CAPTION) == WS_CAPTION;
    out.enabled = IsWindowEnabled(window_) != FALSE;
    out.focused = GetForegroundWindow() == window_;
    // Full screen: no frame, covering the whole of its monitor.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT frame{};
    GetWindowRect(window_, &frame);
    out.fullscreen = !out.decorated &&
                     GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info) &&
                     EqualRect(&frame, &info.rcMonitor);
    out.maximizable = (style & WS_MAXIMIZEBOX) != 0;
    out.maximized = IsZoomed(window_) != FALSE;
    out.minimizable = (style & WS_MINIMIZEBOX) != 0;
    out.minimized = IsIconic(window_) != FALSE;
    out.resizable = (style & WS_THICKFRAME) != 0;
    out.visible = IsWindowVisible(window_) != FALSE;
    return out;
  }
  std::optional<monitor> current_monitor() const override {
    return monitor_of(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
  }
  std::optional<logical_rect> view_bounds() const override {
    if (!view_) return std::nullopt;
    RECT bounds{};
    GetWindowRect(view_, &bounds);
    MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&bounds), 2);
    return scaled(bounds, scale_factor());
  }
  void toggle_maximize() override {
    if (!(GetWindowLongPtrW(window_, GWL_STYLE) & WS_THICKFRAME)) return;
    ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
  }
  status start_move() override {
    if (!IsWindowVisible(window_)) return error{"the window is not shown"};
    const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if (!(GetAsyncKeyState(primary) & 0x8000)) return error{"the primary button is not pressed"};
    POINT at{};
    GetCursorPos(&at);
    // The caption's own press starts the system's move loop; posted, so the call that asked
    // for it is answered first.
    ReleaseCapture();
    PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
    return ok_status();
  }

  void* handle() const { return window_; }
  bool dark_frame() const { return dark_frame_; }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* self = static_cast<win32_native_window*>(create->lpCreateParams);
      // Messages come before CreateWindowExW returns the handle.
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self =
        reinterpret_cast<win32_native_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
  }

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_CLOSE:
        // Only an allowed close destroys the window; WM_DESTROY then tells the client.
        if (client_.on_close_requested()) DestroyWindow(window_);
        return 0;
      case WM_DESTROY: {
        // Nothing reaches this object after it: the client may delete it now.
        HWND window = window_;
        win32::forget_window_menus(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window_ = nullptr;
        view_ = nullptr;
        client_.on_destroyed();
        return DefWindowProcW(window, message, wparam, lparam);
      }
      case WM_COMMAND:
        // A menu bar's item or its accelerator (no control sends commands here).
        if (lparam == 0 && HIWORD(wparam) <= 1 && win32::run_menu_command(LOWORD(wparam)))
          return 0;
        break;
      case WM_SIZE:
        fit_view();
        return 0;
      case WM_DPICHANGED: {
        if (program_icon_) load_program_icons(LOWORD(wparam));
        win32::window_scale_changed(window_);
        // Per-monitor scaling: the system suggests the same logical size on the new monitor.
        // Not while placing: that frame is already made for the new monitor's scale.
        if (placing_) return 0;
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SETTINGCHANGE:
        // The system's broadcast when the user switches between light and dark.
        if (lparam && std::wcscmp(reinterpret_cast<const wchar_t*>(lparam),
                                  L"ImmersiveColorSet") == 0)
          follow_theme();
        break;
      case WM_SETFOCUS:
        if (view_) SetFocus(view_);
        return 0;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        if (client_.on_key(
                win32::key_from_virtual_key(static_cast<unsigned>(wparam), win32::modifiers_now())))
          return 0;
        break;
      case WM_XBUTTONDOWN:
        if (client_.on_view_button(GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? 8 : 9)) return TRUE;
        break;
      case WM_MOUSEWHEEL:
        if (zoom_input_) {
          wheel_event wheel;
          const short delta = GET_WHEEL_DELTA_WPARAM(wparam);
          wheel.type = delta > 0 ? wheel_event::kind::up : wheel_event::kind::down;
          wheel.held = win32::modifiers_now();
          if (client_.on_view_wheel(wheel)) return 0;
        }
        break;
      default:
        break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
  }

  // Puts the frame where the requested position (or the system's default place) and a client
  // area of `inner` go on the monitor that holds that corner, fitted to its work area.
  void place(logical_size inner, UINT flags = 0) {
    RECT frame{};
    GetWindowRect(window_, &frame);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
    const placement at = place_window(
        desktop_layout(), {inner, requested_position_, {frame.left, frame.top}},
        [&](unsigned dpi) { return edges_for(style, ex_style, dpi); });
    placing_ = true;
    SetWindowPos(window_, nullptr, static_cast<int>(at.frame.left),
                 static_cast<int>(at.frame.top), static_cast<int>(at.frame.width()),
                 static_cast<int>(at.frame.height()), SWP_NOZORDER | SWP_NOACTIVATE | flags);
    placing_ = false;
    if (IsWindowVisible(window_)) {
      requested_inner_.reset();
      requested_position_.reset();
    }
  }

  // The small and big window icons from the program's icon group at `dpi`'s sizes.
  bool load_program_icons(unsigned dpi) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto load = [&](int width_metric, int height_metric) {
      return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconGroup),
                                           IMAGE_ICON, system_metric(width_metric, dpi),
                                           system_metric(height_metric, dpi), LR_DEFAULTCOLOR));
    };
    HICON small = load(SM_CXSMICON, SM_CYSMICON);
    HICON big = load(SM_CXICON, SM_CYICON);
    if (!small || !big) {
      if (small) DestroyIcon(small);
      if (big) DestroyIcon(big);
      return false;
    }
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    for (HICON old : {small_icon_, big_icon_, icon_handle_})
      if (old) DestroyIcon(old);
    small_icon_ = small;
    big_icon_ = big;
    icon_handle_ = nullptr;
    return true;
  }

  // A dark frame while the system's app mode is dark.
  void follow_theme() {
    const BOOL dark = current_theme() == theme::dark;
    HRESULT set = DwmSetWindowAttribute(window_, kDarkModeAttribute, &dark, sizeof dark);
    if (FAILED(set))
      set = DwmSetWindowAttribute(window_, kDarkModeAttributeBefore20H1, &dark, sizeof dark);
    if (FAILED(set)) return;
    dark_frame_ = dark != FALSE;
    // A shown frame is drawn again only when told to.
    if (IsWindowVisible(window_))
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

  void fit_view() {
    if (!view_ || !window_) return;
    RECT client{};
    GetClientRect(window_, &client);
    MoveWindow(view_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  }

  // A 32-bit icon: straight (not premultiplied) alpha in a top-down BGRA colour bitmap, which
  // is what icons take; the mask is unused with alpha but must exist.
  static HICON make_icon(const context::window_icon& icon) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(icon.width);
    header.bV5Height = -static_cast<LONG>(icon.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                     DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    const unsigned char* in = icon.rgba.data();
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
      out[i + 0] = in[i + 2];
      out[i + 1] = in[i + 1];
      out[i + 2] = in[i + 0];
      out[i + 3] = in[i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1,
                                nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON made = mask ? CreateIconIndirect(&info) : nullptr;
    DeleteObject(color);
    if (mask) DeleteObject(mask);
    return made;
  }

  static std::string last_error_text() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
      message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : narrow(message);
  }

  native_window_client& client_;
  HWND window_ = nullptr;  // nullptr once destroyed
  HWND view_ = nullptr;
  bool zoom_input_ = false;
  HICON icon_handle_ = nullptr;  // made from the icon's pixels
  HICON small_icon_ = nullptr;   // from the program's icon group
  HICON big_icon_ = nullptr;
  bool program_icon_ = false;
  std::optional<context::window_icon> icon_;
  // What was asked for while the window is hidden; where the window is once it is shown.
  std::optional<logical_size> requested_inner_;
  std::optional<logical_point> requested_position_;
  bool placing_ = false;
  bool dark_frame_ = false;
};

HRESULT CALLBACK on_dialog_notification(HWND, UINT notification, WPARAM, LPARAM parameter,
                                        LONG_PTR) noexcept {
  // The dialog stays open after a link click; the link opens with its default handler.
  if (notification == TDN_HYPERLINK_CLICKED)
    ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(parameter), nullptr, nullptr,
                  SW_SHOWNORMAL);
  return S_OK;
}

}  // namespace

namespace win32 {
HWND window_of(native_window& window) {
  return static_cast<HWND>(static_cast<win32_native_window&>(window).handle());
}
bool dark_frame(native_window& window) {
  return static_cast<win32_native_window&>(window).dark_frame();
}
}  // namespace win32

result<std::unique_ptr<native_window>> create_window(native_window_client& client) {
  auto window = std::make_unique<win32_native_window>(client);
  if (status created = window->create(); !created) return created.failure();
  return std::unique_ptr<native_window>(std::move(window));
}

status init_main_thread(const std::string& app_id) {
  loop_state& state = loop();
  if (state.post_window) return ok_status();
  make_process_per_monitor_dpi_aware();
  // The taskbar groups the windows with the installed shortcut only when the process names the
  // same explicit id; without it the windows still work, under an id of Windows' choosing.
  SetCurrentProcessExplicitAppUserModelID(widen(app_id).c_str());
  // A single-threaded apartment with OLE, as the engine and drag-and-drop expect.
  if (FAILED(OleInitialize(nullptr))) return error{"unable to initialise OLE on the main thread"};
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = win32_native_window::window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  WNDCLASSEXW post_class{};
  post_class.cbSize = sizeof post_class;
  post_class.lpfnWndProc = post_window_proc;
  post_class.hInstance = instance;
  post_class.lpszClassName = kPostClass;
  if (!RegisterClassExW(&window_class) || !RegisterClassExW(&post_class))
    return error{"unable to register the window classes"};
  HWND post_window = CreateWindowExW(0, kPostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     instance, nullptr);
  if (!post_window) return error{"unable to create the message window"};
  state.thread = GetCurrentThreadId();
  // Work posted before there was a window to post to runs once the loop does.
  std::size_t pending = 0;
  {
    std::lock_guard lock(state.mutex);
    state.post_window = post_window;
    pending = state.posted.size();
  }
  for (std::size_t i = 0; i < pending; ++i) PostMessageW(post_window, kRunPosted, 0, 0);
  return ok_status();
}

std::string app_identity() {
  PWSTR id = nullptr;
  if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)) || !id) return {};
  std::string out = narrow(id);
  CoTaskMemFree(id);
  return out;
}

void run_loop() {
  loop_state& state = loop();
  state.quit = false;
  MSG message;
  while (!state.quit && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (win32::translate_menu_accelerator(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void quit_loop() {
  // No WM_QUIT: it would also end any modal loop that runs at the time.
  loop().quit = true;
  wake_loop();
}

void iterate_loop(bool may_block) {
  MSG message;
  bool any = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
  if (!any && may_block) {
    WaitMessage();
    any = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
  }
  while (any) {
    if (!win32::translate_menu_accelerator(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    any = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
  }
}

void wake_loop() {
  loop_state& state = loop();
  HWND window = nullptr;
  {
    std::lock_guard lock(state.mutex);
    window = state.post_window;
  }
  if (window) PostMessageW(window, WM_NULL, 0, 0);
}

void post(std::function<void()> fn, bool urgent) {
  loop_state& state = loop();
  HWND post_window = nullptr;
  {
    std::lock_guard lock(state.mutex);
    if (urgent)
      state.posted.push_front(std::move(fn));
    else
      state.posted.push_back(std::move(fn));
    post_window = state.post_window;
  }
  // Without the window yet (before init_main_thread), init_main_thread posts for it: a message
  // to no window would go to the calling thread's queue and the work would never run.
  if (post_window) PostMessageW(post_window, kRunPosted, 0, 0);
}

std::unique_ptr<timer> start_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
  loop_state& state = loop();
  UINT_PTR id = state.next_timer++;
  state.timers.emplace(id, std::move(fn));
  SetTimer(state.post_window, id, static_cast<UINT>(delay.count()), nullptr);
  return std::make_unique<win32_timer>(id);
}

std::vector<monitor> monitors() {
  std::vector<monitor> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR handle, HDC, LPRECT, LPARAM data) noexcept -> BOOL {
        if (auto m = monitor_of(handle)) reinterpret_cast<std::vector<monitor>*>(data)->push_back(*m);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<monitor> primary_monitor() {
  return monitor_of(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

result<logical_point> cursor_position() {
  POINT at{};
  if (!GetCursorPos(&at)) return error{"no pointer device"};
  const double scale = dpi_of_monitor(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST)) / kDefaultDpi;
  return logical_point{at.x / scale, at.y / scale};
}

// The apps' colour scheme of the user's personalisation settings; light when none is set.
// Read from the user's setting at every call: nothing to follow.
void follow_system_theme() {}

theme current_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS read = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0 ? theme::dark : theme::light;
}

void show_error_dialog(const std::string& title, const std::vector<dialog_paragraph>& paragraphs) {
  std::wstring content;
  for (const dialog_paragraph& paragraph : paragraphs) {
    if (!content.empty()) content += L"\n\n";
    content += widen(paragraph.text);
    if (!paragraph.link.empty()) {
      const std::wstring link = widen(paragraph.link);
      content += L"<A HREF=\"" + link + L"\">" + link + L"</A>";
    }
  }
  const std::wstring caption = widen(title);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = caption.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog_notification;
  // How the user closes it makes no difference to the caller.
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace tarvisk::platform
