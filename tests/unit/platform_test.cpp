// The platform's windows and loop, the same tests on every toolkit: GTK under a private Xvfb,
// Win32 under Wine. Everything goes through platform.h.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/win32_window.h"
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loop_until.h"
#include "platform/platform.h"
#include "tarvisk/build_config.h"

namespace tarvisk::platform {
namespace {

using namespace std::chrono_literals;

// Records what a window reports; may keep it from closing.
class recording_client final : public native_window_client {
 public:
  bool on_close_requested() override {
    events.push_back("close requested");
    return allow_close;
  }
  void on_destroyed() override {
    events.push_back("destroyed");
    destroyed = true;
  }
  bool on_key(const key_event&) override { return false; }
  bool on_view_key(const key_event&) override { return false; }
  bool on_view_button(unsigned) override { return false; }
  bool on_view_wheel(const wheel_event&) override { return false; }
  void on_pinch_begin() override {}
  void on_pinch(double) override {}

  bool allow_close = true;
  bool destroyed = false;
  std::vector<std::string> events;
};

// An icon whose every pixel differs from its neighbours, with alpha that is neither 0 nor 255.
context::window_icon test_icon() {
  context::window_icon icon{32, 32, std::vector<unsigned char>(32 * 32 * 4)};
  for (std::size_t i = 0; i < icon.rgba.size(); ++i) icon.rgba[i] = static_cast<unsigned char>(i * 7);
  return icon;
}

// First in the program, so it runs before anything has set the main thread up (the Windows
// suite also runs it alone): work posted that early, from any thread, is kept for the loop.
TEST(posted_before_init, work_runs_once_the_loop_runs) {
  std::vector<std::string> ran;
  std::thread([&] { post([&] { ran.push_back("other thread"); }); }).join();
  post([&] { ran.push_back("main thread"); });
  ASSERT_TRUE(init_main_thread("com.quenda.mirola").ok());
  EXPECT_TRUE(run_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"other thread", "main thread"}));
}

class platform_test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    status ready = init_main_thread(build::kIdentifier);
    ASSERT_TRUE(ready.ok()) << ready.message();
  }
};

struct window_row {
  const char* name;
  const char* title;
  logical_size size;
  std::optional<logical_point> position;
};

class window_settings_test : public platform_test,
                             public testing::WithParamInterface<window_row> {};

TEST_P(window_settings_test, a_shown_window_has_what_was_set) {
  const window_row& row = GetParam();
  recording_client client;
  auto made = create_window(client);
  ASSERT_TRUE(made.ok()) << made.message();
  std::unique_ptr<native_window> window = std::move(made).value();
  const context::window_icon icon = test_icon();
  // In the order the framework sets them: the icon before anything shows.
  ASSERT_TRUE(window->set_icon(icon).ok());
  window->set_title(row.title);
  window->set_inner_size(row.size);
  window->set_resizable(true);
  if (row.position) window->set_position(*row.position);
  EXPECT_FALSE(window->visible());
  window->show();
  ASSERT_TRUE(run_until([&] { return window->visible(); }));

  EXPECT_EQ(window->title(), row.title);
  EXPECT_EQ(window->scale_factor(), 1.0);
  EXPECT_TRUE(run_until([&] {
    logical_size size = window->inner_size();
    return size.width == row.size.width && size.height == row.size.height;
  })) << window->inner_size().width << " x " << window->inner_size().height;
  if (row.position) {
    EXPECT_TRUE(run_until([&] {
      logical_point at = window->position();
      return at.x == row.position->x && at.y == row.position->y;
    })) << window->position().x << ", " << window->position().y;
  }
  ASSERT_NE(window->icon(), nullptr);
  EXPECT_EQ(window->icon()->width, 32u);
  EXPECT_EQ(window->icon()->height, 32u);
  EXPECT_EQ(window->icon()->rgba, icon.rgba);
  window->destroy();
  EXPECT_EQ(client.events, std::vector<std::string>{"destroyed"});
}

INSTANTIATE_TEST_SUITE_P(
    rows, window_settings_test,
    testing::Values(window_row{"dashboard", "Corvenna", {1200, 800}, std::nullopt},
                    window_row{"form_at_a_position", "填报表单", {1000, 880}, logical_point{150, 90}},
                    window_row{"small_at_the_origin", "form", {300, 200}, logical_point{0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the window and webview command groups read: the frame holds the client area, the states
// follow what was set, and the window's monitor is one of the desktop's.
TEST_F(platform_test, a_shown_window_reports_its_frame_states_and_monitor) {
  recording_client client;
  auto made = create_window(client);
  ASSERT_TRUE(made.ok()) << made.message();
  std::unique_ptr<native_window> window = std::move(made).value();
  window->set_inner_size({300, 200});
  window->set_resizable(true);
  EXPECT_FALSE(window->states().visible);
  window->show();
  ASSERT_TRUE(run_until([&] {
    logical_size size = window->inner_size();
    return window->states().visible && size.width == 300 && size.height == 200;
  }));

  const logical_rect frame = window->outer_bounds();
  const logical_point inner = window->inner_position();
  EXPECT_LE(frame.x, inner.x);
  EXPECT_LE(frame.y, inner.y);
  EXPECT_GE(frame.x + frame.width, inner.x + 300);
  EXPECT_GE(frame.y + frame.height, inner.y + 200);

  window_states states = window->states();
  EXPECT_TRUE(states.resizable);
  EXPECT_TRUE(states.maximizable);
  EXPECT_TRUE(states.closable);
  EXPECT_TRUE(states.decorated);
  EXPECT_TRUE(states.enabled);
  EXPECT_TRUE(states.minimizable);
  EXPECT_FALSE(states.minimized);
  EXPECT_FALSE(states.maximized);
  EXPECT_FALSE(states.fullscreen);
  EXPECT_FALSE(states.always_on_top);
  window->set_resizable(false);
  states = window->states();
  EXPECT_FALSE(states.resizable);
  EXPECT_FALSE(states.maximizable);
  // A window that cannot be resized is not maximized either.
  window->toggle_maximize();
  EXPECT_FALSE(window->states().maximized);

  // No view hosted: nothing to place. No button held: no move.
  EXPECT_FALSE(window->view_bounds().has_value());
  status move = window->start_move();
  ASSERT_FALSE(move.ok());
  EXPECT_EQ(move.message(), "the primary button is not pressed");

  const std::vector<monitor> all = monitors();
  ASSERT_FALSE(all.empty());
  const std::optional<monitor> current = window->current_monitor();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->scale_factor, window->scale_factor());
  bool listed = false;
  for (const monitor& m : all) {
    EXPECT_GE(m.work_area.x, m.area.x);
    EXPECT_GE(m.work_area.y, m.area.y);
    EXPECT_LE(m.work_area.x + m.work_area.width, m.area.x + m.area.width);
    EXPECT_LE(m.work_area.y + m.work_area.height, m.area.y + m.area.height);
    listed = listed || (m.area.x == current->area.x && m.area.y == current->area.y &&
                        m.area.width == current->area.width &&
                        m.area.height == current->area.height);
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(cursor_position().ok());
  window->destroy();
}

// The desktop groups the windows, and on Windows the installed shortcut, under the build's
// identifier only if the system reports that id for the process.
TEST_F(platform_test, the_system_reports_the_build_identifier_as_the_programs_id) {
#if defined(_WIN32)
  // Wine takes the process's id but cannot report it back (its getter is not implemented); the
  // PE test checks there that the program sets it.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") && app_identity().empty())
    GTEST_SKIP() << "Wine does not report the process's AppUserModelID";
#endif
  EXPECT_EQ(app_identity(), build::kIdentifier);
}

#if defined(_WIN32)
// The frame is dark while the user's apps are, from creation on, and switches when the system
// announces a change of the colour scheme; other announcements leave it.
TEST_F(platform_test, the_frame_follows_the_systems_light_or_dark_mode) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  DWORD before = 1;
  DWORD size = sizeof before;
  const bool had = RegGetValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                                nullptr, &before, &size) == ERROR_SUCCESS;
  // The user's setting as it was, however the test ends.
  struct restore {
    const wchar_t* key;
    bool had;
    DWORD before;
    ~restore() {
      if (had)
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &before,
                        sizeof before);
      else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    }
  } restored{key, had, before};
  auto set_light = [&](DWORD light) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light,
                              sizeof light),
              ERROR_SUCCESS);
  };
  set_light(0);
  recording_client client;
  auto made = create_window(client);
  ASSERT_TRUE(made.ok()) << made.message();
  std::unique_ptr<native_window> window = std::move(made).value();
  EXPECT_TRUE(win32::dark_frame(*window));
  window->set_inner_size({300, 200});
  window->show();
  ASSERT_TRUE(run_until([&] { return window->visible(); }));
  // Told the window alone, as the system's broadcast would: other programs share the registry.
  auto announce = [&](const wchar_t* what) {
    SendMessageW(win32::window_of(*window), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(what));
  };
  for (const bool dark : {false, true, false}) {
    set_light(dark ? 0 : 1);
    announce(L"ImmersiveColorSet");
    EXPECT_EQ(win32::dark_frame(*window), dark) << (dark ? "dark" : "light");
  }
  set_light(0);
  announce(L"intl");
  EXPECT_FALSE(win32::dark_frame(*window)) << "changed by another setting";
  window->destroy();
}
#endif

TEST_F(platform_test, refuses_an_icon_whose_pixels_do_not_fit) {
  recording_client client;
  auto window = create_window(client);
  ASSERT_TRUE(window.ok()) << window.message();
  status set = window.value()->set_icon({32, 32, std::vector<unsigned char>(4095)});
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.message(), "invalid icon: 32 x 32 pixels need 4096 bytes of RGBA, got 4095");
  EXPECT_EQ(window.value()->icon(), nullptr);
}

TEST_F(platform_test, a_close_asks_first_and_the_window_goes_only_when_allowed) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "refused");
    recording_client client;
    client.allow_close = allow;
    auto made = create_window(client);
    ASSERT_TRUE(made.ok()) << made.message();
    std::unique_ptr<native_window> window = std::move(made).value();
    window->set_title("closing");
    window->set_inner_size({300, 200});
    window->show();
    ASSERT_TRUE(run_until([&] { return window->visible(); }));
    window->close();
    ASSERT_TRUE(run_until([&] { return !client.events.empty(); }));
    if (allow) {
      ASSERT_TRUE(run_until([&] { return client.destroyed; }));
      EXPECT_EQ(client.events, (std::vector<std::string>{"close requested", "destroyed"}));
    } else {
      // Whatever else comes, the window stays.
      run_until([] { return false; }, 300ms);
      EXPECT_EQ(client.events, std::vector<std::string>{"close requested"});
      EXPECT_TRUE(window->visible());
      window->destroy();
    }
  }
}

TEST_F(platform_test, work_posted_from_other_threads_runs_on_the_loop_thread_in_order) {
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> ran;
  bool all_on_loop = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        post([&, value = t * 100 + i] {
          all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
          ran.push_back(value);
        });
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(run_until([&] { return ran.size() == 100; }));
  EXPECT_TRUE(all_on_loop);
  // Each thread's calls keep their order.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int value : ran)
      if (value / 100 == t) {
        EXPECT_GT(value, last);
        last = value;
      }
  }
}

TEST_F(platform_test, run_loop_ends_with_quit_and_urgent_work_goes_first) {
  std::vector<std::string> ran;
  post([&] { ran.push_back("normal"); });
  post([&] { ran.push_back("urgent"); }, /*urgent=*/true);
  post([&] {
    ran.push_back("quit");
    quit_loop();
  });
  run_loop();
  EXPECT_EQ(ran, (std::vector<std::string>{"urgent", "normal", "quit"}));
}

TEST_F(platform_test, a_timer_fires_once_unless_it_goes_first) {
  int fired = 0;
  int cancelled_fired = 0;
  auto cancelled = start_timer(50ms, [&] { ++cancelled_fired; });
  auto kept = start_timer(50ms, [&] { ++fired; });
  cancelled.reset();
  ASSERT_TRUE(run_until([&] { return fired > 0; }));
  run_until([] { return false; }, 200ms);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled_fired, 0);
}

}  // namespace
}  // namespace tarvisk::platform
