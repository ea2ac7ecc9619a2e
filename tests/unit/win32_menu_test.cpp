// The Win32 menus and tray drawn from a model, read back through Win32 itself: the window's
// HMENU bar, its items' texts and states, WM_COMMAND and accelerators reaching the model, a
// pop-up's items, and the tray's icon.
#include "platform/win32/win32_menu.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loop_until.h"
#include "platform/platform.h"
#include "platform/win32/win32_window.h"
#include "tarvisk/build_config.h"

namespace tarvisk::platform {
namespace {

using namespace std::chrono_literals;

class quiet_client final : public native_window_client {
 public:
  bool on_close_requested() override { return true; }
  void on_destroyed() override { destroyed = true; }
  bool on_key(const key_event&) override { return false; }
  bool on_view_key(const key_event&) override { return false; }
  bool on_view_button(unsigned) override { return false; }
  bool on_view_wheel(const wheel_event&) override { return false; }
  void on_pinch_begin() override {}
  void on_pinch(double) override {}
  bool destroyed = false;
};

// A model node as the framework's would act: a check item takes the state it is given and
// shows it on every form.
class test_node final : public menu_source {
 public:
  explicit test_node(menu_entry shown) : shown(std::move(shown)) {}

  menu_entry entry() const override { return shown; }
  std::vector<menu_source*> children() const override { return {items.begin(), items.end()}; }
  menu_view& view() override {
    if (!view_) view_ = create_menu_view(*this);
    return *view_;
  }
  void on_menu_activate(const std::string& window_tag, bool checked) override {
    activations.emplace_back(window_tag, checked);
    if (shown.type == menu_entry::kind::check) {
      shown.checked = checked;
      view().state_changed();
    }
  }

  menu_entry shown;
  std::vector<test_node*> items;
  std::vector<std::pair<std::string, bool>> activations;

 private:
  std::unique_ptr<menu_view> view_;
};

menu_entry item(const char* text, std::optional<accelerator> keys = std::nullopt) {
  menu_entry out;
  out.text = text;
  out.accelerator = std::move(keys);
  return out;
}

context::window_icon menu_icon() {
  context::window_icon icon{32, 32, std::vector<unsigned char>(32 * 32 * 4)};
  for (std::size_t i = 0; i < icon.rgba.size(); ++i)
    icon.rgba[i] = static_cast<unsigned char>(i * 7);
  return icon;
}

// File ▸ Save (Ctrl+S) · Wrap ✓ · ── · Print (disabled) · Recent ▸ a.txt · Export (icon) ·
// Reload (F5)
struct test_model {
  test_node save{item("Save", accelerator{.key = "s", .ctrl = true})};
  test_node wrap{[] {
    menu_entry e = item("Wrap");
    e.type = menu_entry::kind::check;
    e.checked = true;
    return e;
  }()};
  test_node line{[] {
    menu_entry e;
    e.type = menu_entry::kind::separator;
    return e;
  }()};
  test_node print{[] {
    menu_entry e = item("Print & Share");
    e.enabled = false;
    return e;
  }()};
  test_node recent{[] {
    menu_entry e = item("Recent");
    e.type = menu_entry::kind::submenu;
    return e;
  }()};
  test_node recent_file{item("a.txt")};
  test_node export_item{[] {
    menu_entry e = item("Export");
    e.icon = std::make_shared<const context::window_icon>(menu_icon());
    return e;
  }()};
  test_node reload{item("Reload", accelerator{.key = "F5"})};
  test_node file{[] {
    menu_entry e = item("File");
    e.type = menu_entry::kind::submenu;
    return e;
  }()};
  test_node bar{[] {
    menu_entry e;
    e.type = menu_entry::kind::submenu;
    return e;
  }()};

  test_model() {
    recent.items = {&recent_file};
    file.items = {&save, &wrap, &line, &print, &recent, &export_item, &reload};
    bar.items = {&file};
  }
};

struct read_item {
  std::wstring text;
  UINT type = 0;
  UINT state = 0;
  UINT id = 0;
  HMENU submenu = nullptr;
  HBITMAP bitmap = nullptr;
};

read_item read(HMENU menu, int position) {
  read_item out;
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP;
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) return out;
  std::wstring text(info.cch + 1, L'\0');
  info.dwTypeData = text.data();
  info.cch += 1;
  GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
  text.resize(wcslen(text.c_str()));
  out.text = text;
  out.type = info.fType;
  out.state = info.fState;
  out.id = info.wID;
  out.submenu = info.hSubMenu;
  out.bitmap = info.hbmpItem;
  return out;
}

class win32_menu_test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    status ready = init_main_thread(build::kIdentifier);
    ASSERT_TRUE(ready.ok()) << ready.message();
  }
  void SetUp() override {
    auto made = create_window(client);
    ASSERT_TRUE(made.ok()) << made.message();
    window = std::move(made).value();
    // Never shown: a menu bar is the window's whether it shows or not, and showing a window
    // costs Wine seconds.
    window->set_inner_size({400, 300});
    hwnd = win32::window_of(*window);
  }
  void TearDown() override {
    if (window && !client.destroyed) window->destroy();
  }

  HMENU file_menu() {
    HMENU bar = GetMenu(hwnd);
    return bar ? read(bar, 0).submenu : nullptr;
  }

  quiet_client client;
  std::unique_ptr<native_window> window;
  HWND hwnd = nullptr;
};

TEST_F(win32_menu_test, a_menu_bar_shows_the_models_items) {
  test_model model;
  ASSERT_TRUE(set_menu_bar(*window, model.bar, "main").ok());
  HMENU bar = GetMenu(hwnd);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(read(bar, 0).text, L"File");
  HMENU file = file_menu();
  ASSERT_NE(file, nullptr);

  struct row {
    const wchar_t* text;
    UINT type;
    UINT state;  // of MFS_CHECKED | MFS_DISABLED
    bool submenu;
    bool bitmap;
  };
  const row rows[] = {
      {L"Save\tCtrl+S", MFT_STRING, 0, false, false},
      {L"Wrap", MFT_STRING, MFS_CHECKED, false, false},
      {L"", MFT_SEPARATOR, 0, false, false},
      // "&" shows as itself, not as a mnemonic.
      {L"Print && Share", MFT_STRING, MFS_DISABLED, false, false},
      {L"Recent", MFT_STRING, 0, true, false},
      {L"Export", MFT_STRING, 0, false, true},
      {L"Reload\tF5", MFT_STRING, 0, false, false},
  };
  ASSERT_EQ(GetMenuItemCount(file), static_cast<int>(std::size(rows)));
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    SCOPED_TRACE(i);
    const read_item got = read(file, i);
    if (rows[i].type != MFT_SEPARATOR) {
      EXPECT_EQ(got.text, rows[i].text);
    }
    EXPECT_EQ(got.type & (MFT_SEPARATOR | MFT_STRING), rows[i].type);
    EXPECT_EQ(got.state & (MFS_CHECKED | MFS_DISABLED), rows[i].state);
    EXPECT_EQ(got.submenu != nullptr, rows[i].submenu);
    EXPECT_EQ(got.bitmap != nullptr, rows[i].bitmap);
  }
  HMENU recent = read(file, 4).submenu;
  ASSERT_EQ(GetMenuItemCount(recent), 1);
  EXPECT_EQ(read(recent, 0).text, L"a.txt");
  // The icon is drawn at the small icon size of the window's monitor's scale, as a 32-bit DIB.
  // (Wine has one scale for every monitor: this cannot tell it from the system's here.)
  const int small = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(hwnd));
  BITMAP icon{};
  ASSERT_TRUE(GetObjectW(read(file, 5).bitmap, sizeof icon, &icon));
  EXPECT_EQ(icon.bmWidth, small);
  EXPECT_EQ(icon.bmHeight, small);
  EXPECT_EQ(icon.bmBitsPixel, 32);
}

TEST_F(win32_menu_test, the_bar_follows_the_model) {
  test_model model;
  ASSERT_TRUE(set_menu_bar(*window, model.bar, "main").ok());
  model.save.shown.text = "Save As";
  model.save.shown.enabled = false;
  model.save.view().state_changed();
  EXPECT_EQ(read(file_menu(), 0).text, L"Save As\tCtrl+S");
  EXPECT_EQ(read(file_menu(), 0).state & MFS_DISABLED, UINT(MFS_DISABLED));

  model.file.items = {&model.reload, &model.save};
  model.file.view().items_changed();
  ASSERT_EQ(GetMenuItemCount(file_menu()), 2);
  EXPECT_EQ(read(file_menu(), 0).text, L"Reload\tF5");

  // A new bar takes the old one's place; the old one follows the model no more.
  test_node other_bar{model.bar.shown};
  test_node help{[] {
    menu_entry e = item("Help");
    e.type = menu_entry::kind::submenu;
    return e;
  }()};
  other_bar.items = {&help};
  ASSERT_TRUE(set_menu_bar(*window, other_bar, "main").ok());
  ASSERT_EQ(GetMenuItemCount(GetMenu(hwnd)), 1);
  EXPECT_EQ(read(GetMenu(hwnd), 0).text, L"Help");
  model.file.view().items_changed();
  EXPECT_EQ(read(GetMenu(hwnd), 0).text, L"Help");
}

TEST_F(win32_menu_test, commands_and_accelerators_reach_the_model_with_the_window_tag) {
  test_model model;
  ASSERT_TRUE(set_menu_bar(*window, model.bar, "main").ok());
  HMENU file = file_menu();
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(read(file, 0).id, 0), 0);
  ASSERT_TRUE(run_until([&] { return !model.save.activations.empty(); }));
  EXPECT_EQ(model.save.activations, (std::vector<std::pair<std::string, bool>>{{"main", false}}));

  // A check item turns over, and the model hears its new state.
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(read(file, 1).id, 0), 0);
  ASSERT_TRUE(run_until([&] { return !model.wrap.activations.empty(); }));
  EXPECT_EQ(model.wrap.activations, (std::vector<std::pair<std::string, bool>>{{"main", false}}));
  EXPECT_EQ(read(file, 1).state & MFS_CHECKED, 0u);

  // A disabled item does nothing.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(read(file, 3).id, 0), 0);
  EXPECT_TRUE(model.print.activations.empty());

  // The bar's accelerators work in the window (F5: no modifier to hold).
  MSG key{};
  key.hwnd = hwnd;
  key.message = WM_KEYDOWN;
  key.wParam = VK_F5;
  key.lParam = 1;
  EXPECT_TRUE(win32::translate_menu_accelerator(key));
  EXPECT_EQ(model.reload.activations, (std::vector<std::pair<std::string, bool>>{{"main", false}}));
  key.wParam = VK_F6;
  EXPECT_FALSE(win32::translate_menu_accelerator(key));
  // Ctrl+S, with Ctrl held as the thread's keyboard state says.
  key.wParam = 'S';
  EXPECT_FALSE(win32::translate_menu_accelerator(key));
  BYTE keys[256]{};
  ASSERT_TRUE(GetKeyboardState(keys));
  BYTE held[256];
  std::copy(std::begin(keys), std::end(keys), held);
  held[VK_CONTROL] = held[VK_LCONTROL] = 0x80;
  SetKeyboardState(held);
  const bool translated = win32::translate_menu_accelerator(key);
  SetKeyboardState(keys);
  EXPECT_TRUE(translated);
  EXPECT_EQ(model.save.activations.size(), 2u);
}

// A key that reaches the program other than through its loop (a web view's own process) finds
// its item's command with the modifiers that the thread's keyboard state holds, from the window
// or any child of it.
TEST_F(win32_menu_test, a_key_from_outside_the_loop_finds_its_items_command) {
  test_model model;
  model.print.shown.accelerator = accelerator{.key = "p", .ctrl = true};
  ASSERT_TRUE(set_menu_bar(*window, model.bar, "main").ok());
  HMENU file = file_menu();
  const UINT save = read(file, 0).id, reload = read(file, 6).id;
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, hwnd, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(child, nullptr);
  struct row {
    const char* name;
    UINT key;
    bool ctrl, shift;
    UINT command;
  };
  const row rows[] = {
      {"Ctrl+S", 'S', true, false, save},       {"S alone", 'S', false, false, 0},
      {"Ctrl+Shift+S", 'S', true, true, 0},     {"F5", VK_F5, false, false, reload},
      {"Ctrl+F5", VK_F5, true, false, 0},       {"Ctrl+P, disabled", 'P', true, false, 0},
      {"Ctrl+Q, no item", 'Q', true, false, 0},
  };
  BYTE keys[256]{};
  ASSERT_TRUE(GetKeyboardState(keys));
  for (const row& r : rows) {
    BYTE held[256];
    std::copy(std::begin(keys), std::end(keys), held);
    held[VK_CONTROL] = held[VK_LCONTROL] = r.ctrl ? 0x80 : 0;
    held[VK_SHIFT] = held[VK_LSHIFT] = r.shift ? 0x80 : 0;
    SetKeyboardState(held);
    const UINT from_window = win32::menu_accelerator_command(hwnd, r.key);
    const UINT from_child = win32::menu_accelerator_command(child, r.key);
    SetKeyboardState(keys);
    EXPECT_EQ(from_window, r.command) << r.name;
    EXPECT_EQ(from_child, r.command) << r.name;
  }
  // Only found: the caller runs it.
  EXPECT_TRUE(model.save.activations.empty());
  EXPECT_EQ(win32::menu_accelerator_command(nullptr, 'S'), 0u);
  DestroyWindow(child);
}

TEST_F(win32_menu_test, a_model_or_window_that_goes_takes_its_forms_with_it) {
  auto model = std::make_unique<test_model>();
  ASSERT_TRUE(set_menu_bar(*window, model->bar, "main").ok());
  HMENU file = file_menu();
  const UINT save = read(file, 0).id;
  // The model goes; the window keeps its bar, empty.
  model.reset();
  EXPECT_EQ(GetMenuItemCount(GetMenu(hwnd)), 0);
  EXPECT_FALSE(win32::run_menu_command(save));

  test_model again;
  ASSERT_TRUE(set_menu_bar(*window, again.bar, "main").ok());
  window->destroy();
  ASSERT_TRUE(client.destroyed);
  // The model may still change after its window went.
  again.file.view().items_changed();
  again.save.view().state_changed();
}

// The pop-up's own loop runs posted work: the check reads the open menu, then dismisses it.
TEST_F(win32_menu_test, a_popup_menu_shows_the_model_until_dismissed) {
  test_model model;
  std::vector<std::wstring> texts;
  bool checked = false;
  ASSERT_TRUE(popup_menu(*window, model.file, logical_point{20, 20}, "main").ok());
  post([&] {
    checked = true;
    // The pop-up menu's window of this thread (other programs may show menus too).
    HWND popup = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND each, LPARAM found) noexcept -> BOOL {
          wchar_t name[16]{};
          GetClassNameW(each, name, 16);
          if (std::wstring(name) != L"#32768" || !IsWindowVisible(each)) return TRUE;
          *reinterpret_cast<HWND*>(found) = each;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&popup));
    if (!popup) return;
    auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) texts.push_back(read(menu, i).text);
    EndMenu();
  });
  ASSERT_TRUE(run_until([&] { return checked; }));
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[0], L"Save\tCtrl+S");
  EXPECT_EQ(texts[6], L"Reload\tF5");
  EXPECT_TRUE(model.save.activations.empty());
}

struct bitmap_row {
  const char* name;
  std::array<unsigned char, 4> rgba;
  bool premultiplied;
  std::array<unsigned char, 4> bgra;
};

class win32_bitmap_test : public testing::TestWithParam<bitmap_row> {};

TEST_P(win32_bitmap_test, converts_a_pixel) {
  const bitmap_row& row = GetParam();
  context::window_icon icon{2, 2, {}};
  for (int i = 0; i < 4; ++i) icon.rgba.insert(icon.rgba.end(), row.rgba.begin(), row.rgba.end());
  HBITMAP bitmap = win32::bitmap_from_icon(icon, 4, row.premultiplied);
  ASSERT_NE(bitmap, nullptr);
  DIBSECTION dib{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof dib, &dib), int(sizeof dib));
  EXPECT_EQ(dib.dsBm.bmWidth, 4);
  const auto* bits = static_cast<const unsigned char*>(dib.dsBm.bmBits);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ((std::array<unsigned char, 4>{bits[i * 4], bits[i * 4 + 1], bits[i * 4 + 2],
                                            bits[i * 4 + 3]}),
              row.bgra);
  DeleteObject(bitmap);
}

INSTANTIATE_TEST_SUITE_P(
    rows, win32_bitmap_test,
    testing::Values(bitmap_row{"opaque", {10, 20, 30, 255}, true, {30, 20, 10, 255}},
                    bitmap_row{"half_premultiplied", {200, 100, 50, 128}, true, {25, 50, 100, 128}},
                    bitmap_row{"half_straight", {200, 100, 50, 128}, false, {50, 100, 200, 128}},
                    bitmap_row{"transparent", {200, 100, 50, 0}, true, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(win32_tray_test, a_tray_icon_shows_in_the_notification_area) {
  ASSERT_TRUE(init_main_thread(build::kIdentifier).ok());
  // The notification area is Explorer's, which the session starts with its desktop, beside
  // this process: wait until it is there.
  GetDesktopWindow();
  for (int i = 0; i < 200 && !FindWindowW(L"Shell_TrayWnd", nullptr); ++i) Sleep(50);
  ASSERT_NE(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr) << "no notification area";
  auto made = create_tray_icon("status", build::kIdentifier);
  ASSERT_TRUE(made.ok()) << made.message();
  std::unique_ptr<tray_icon> tray = std::move(made).value();
  const context::window_icon pixels = menu_icon();
  EXPECT_TRUE(tray->set_icon(&pixels).ok());
  EXPECT_TRUE(tray->set_icon(nullptr).ok());
  test_model model;
  tray->set_menu(&model.file, "main");
  tray->set_options({.menu_on_left_click = false, .tooltip = "Corvenna"});
  // The icon as the notification area knows it: by its hidden window and id 1.
  HWND tray_window = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND each, LPARAM found) noexcept -> BOOL {
        wchar_t name[32]{};
        GetClassNameW(each, name, 32);
        if (std::wstring(name) != L"TarviskTrayWindow") return TRUE;
        *reinterpret_cast<HWND*>(found) = each;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&tray_window));
  ASSERT_NE(tray_window, nullptr);
  auto shown = [&] {
    NOTIFYICONDATAW probe{};
    probe.cbSize = sizeof probe;
    probe.hWnd = tray_window;
    probe.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
  };
  EXPECT_TRUE(shown());
  tray->set_visible(false);
  EXPECT_FALSE(shown());
  tray->set_visible(true);
  EXPECT_TRUE(shown());
  // Explorer starts again with an empty notification area and says so: the icon comes back.
  NOTIFYICONDATAW lost{};
  lost.cbSize = sizeof lost;
  lost.hWnd = tray_window;
  lost.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &lost));
  EXPECT_FALSE(shown());
  SendMessageW(tray_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shown());
  tray->set_menu(nullptr, "");
  tray.reset();

  // The tray's icon: the small icon size, from a 32-bit colour bitmap.
  const int size = GetSystemMetrics(SM_CXSMICON);
  HICON icon = win32::icon_from_pixels(pixels, size);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP color{};
  ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof color, &color));
  EXPECT_EQ(color.bmWidth, size);
  EXPECT_EQ(color.bmHeight, size);
  EXPECT_EQ(color.bmBitsPixel, 32);
  EXPECT_TRUE(info.fIcon);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace tarvisk::platform
