// The framework's windows and new-window requests, run in-process on the platform's real loop
// with the fake engine behind the web view environment, whose views and answers come at once or
// later, as each real engine's do; only through the platform's interface, so the same tests run
// on every toolkit. Needs a display: display_main.cpp starts one.
#include <gtest/gtest.h>

#include "own_addresses.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "fake_engine.h"
#include "framework/app.h"
#include "framework/window.h"
#include "platform/platform.h"

namespace tarvisk::framework {
namespace {

using namespace std::chrono_literals;

using fake::completion;

// Spins the loop until `pred` holds or `timeout` passes; returns whether it held.
bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool held = pred();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // A tick, so a blocked iteration comes back to look at the clock.
    auto tick = platform::start_timer(20ms, [] {});
    platform::iterate_loop(true);
    held = pred();
  }
  return held;
}

// The live window titled `title`, as the window table has it. Main thread.
platform::native_window* toplevel(const app_handle& app, const std::string& title) {
  for (const std::string& label : app.windows().labels())
    if (window* w = app.windows().find(label); w && native_window(*w).title() == title)
      return &native_window(*w);
  return nullptr;
}

// Closes a window as its close button would; one never shown is simply destroyed.
void close_window(platform::native_window* window) {
  if (window) window->close();
}

void destroy_all_windows(const app_handle& app) {
  for (const std::string& label : app.windows().labels())
    if (window* w = app.windows().find(label)) native_window(*w).destroy();
}

// Runs the framework with the fake engine: `setup` builds the first windows, then `scenario`
// runs on the loop. Returns the loop's exit code, which comes only once every window is gone.
class framework_fixture : public testing::Test {
 protected:
  using scenario_fn = std::function<void(const app_handle&)>;

  void TearDown() override {
    // The framework answers each request once.
    if (env_ && !env_->answers_itself) {
      EXPECT_EQ(env_->refused_answers, 0);
    }
  }

  int run(new_window_handler handler, scenario_fn scenario) {
    auto context = context::build_context();
    EXPECT_TRUE(context.ok());
    app_builder builder([this](const context::app_context&) {
      auto env = std::make_unique<fake::engine>(mode_);
      env_ = env.get();
      return env;
    });
    builder.setup([this, handler = std::move(handler),
                   scenario = std::move(scenario)](const app_handle& app) -> status {
      auto built = window_builder(app, "main", "https://dashboard.test/")
                       .title("main")
                       .on_new_window(handler)
                       .build();
      if (!built) return built.failure();
      app_ = app;
      // The scenario starts once the dashboard's view exists, however late the engine makes it.
      app.post([this, scenario, app] {
        EXPECT_TRUE(run_until([&] { return main_view() != nullptr; }));
        scenario(app);
        // A scenario that failed half-way still ends the loop.
        if (testing::Test::HasFailure()) destroy_all_windows(app);
      });
      // Nor does one that forgot a window hang.
      guard_ = platform::start_timer(40s, [app] {
        ADD_FAILURE() << "windows were left open";
        destroy_all_windows(app);
      });
      return ok_status();
    });
    auto code = std::move(builder).run_in_process(std::move(context).value());
    guard_.reset();
    EXPECT_TRUE(code.ok());
    return code ? code.value() : -1;
  }

  fake::view* main_view() const {
    return !env_ || env_->views.empty() ? nullptr : env_->views.front();
  }
  fake::view* view_opened_by(fake::view* opener) const {
    for (auto* v : env_->views)
      if (v->opener() == opener) return v;
    return nullptr;
  }

  completion mode_ = completion::immediate;
  fake::engine* env_ = nullptr;
  // Set on the main thread before the first request; handlers read it afterwards.
  std::optional<app_handle> app_;
  std::unique_ptr<platform::timer> guard_;
};

// Every behaviour holds whether the engine makes views at once or later.
class framework_test : public framework_fixture, public testing::WithParamInterface<completion> {
 protected:
  void SetUp() override { mode_ = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(engines, framework_test,
                         testing::Values(completion::immediate, completion::late),
                         [](const auto& info) { return fake::completion_name(info.param); });

// A handler that waits for the test's go, then answers with a window built from the request.
struct gated_handler {
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();

  new_window_handler handler(std::string label = "sub_1") const {
    return [opened = opened, label](new_window_request request) {
      opened.wait();
      auto built = request.window(label).title("form").inner_size(300, 200).build();
      if (!built) return new_window_response::refuse();
      return new_window_response::create(std::move(built).value());
    };
  }
  void release() const { gate->set_value(); }
};

void on_idle(std::function<void()> fn) { platform::post(std::move(fn)); }

TEST_P(framework_test, closing_the_opener_during_a_request_waits_for_the_answer) {
  gated_handler gated;
  int code = run(gated.handler(), [&](const app_handle& app) {
    fake::view* opener = main_view();
    on_idle([&] {
      close_window(toplevel(*app_, "main"));
      // The close must wait: the engine still uses the opener's view until it has its answer.
      on_idle([&] {
        EXPECT_NE(toplevel(*app_, "main"), nullptr);
        gated.release();
      });
    });
    engine_view* opened = opener->request_window("https://dashboard.test/form");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(static_cast<fake::view*>(opened)->opener(), opener);
    EXPECT_TRUE(run_until([&] { return toplevel(app, "main") == nullptr; }));
    EXPECT_TRUE(app.windows().contains("sub_1"));
    close_window(toplevel(*app_, "form"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, page_closing_during_a_request_goes_after_the_answer) {
  gated_handler gated;
  int code = run(gated.handler(), [&](const app_handle&) {
    fake::view* opener = main_view();
    on_idle([&] {
      opener->close_page();
      on_idle([&] { gated.release(); });
    });
    engine_view* opened = opener->request_window("https://dashboard.test/form");
    ASSERT_NE(opened, nullptr);
    // Then the page goes; its window stays.
    EXPECT_TRUE(run_until([&] { return view_opened_by(nullptr) == nullptr; }));
    EXPECT_NE(toplevel(*app_, "main"), nullptr);
    EXPECT_EQ(env_->views.size(), 1u);
    close_window(toplevel(*app_, "main"));
    close_window(toplevel(*app_, "form"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, failed_creation_writes_the_failure_line_and_refuses) {
  gated_handler gated;
  gated.release();
  int code = run(gated.handler(), [&](const app_handle& app) {
    env_->fail_next = true;
    testing::internal::CaptureStderr();
    engine_view* opened = main_view()->request_window("https://dashboard.test/form");
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(written,
              "[tarvisk-shell] 打开新窗口失败: runtime error: the engine could not create a web "
              "view\n");
    EXPECT_FALSE(app.windows().contains("sub_1"));
    EXPECT_EQ(toplevel(*app_, "form"), nullptr);
    close_window(toplevel(*app_, "main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, a_view_the_engine_never_makes_fails_in_time_and_nothing_waits) {
  auto handler = [](new_window_request request) {
    auto built = request.window("sub_1").title("form").view_timeout(200ms).build();
    if (!built) return new_window_response::refuse();
    return new_window_response::create(std::move(built).value());
  };
  int code = run(handler, [&](const app_handle& app) {
    env_->never_makes_opened_views = true;
    testing::internal::CaptureStderr();
    engine_view* opened = main_view()->request_window("https://dashboard.test/form");
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(written,
              "[tarvisk-shell] 打开新窗口失败: the web view engine did not make the window's "
              "web view in time\n");
    EXPECT_FALSE(app.windows().contains("sub_1"));
    close_window(toplevel(*app_, "main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, a_request_answered_after_its_opener_went_opens_nothing) {
  gated_handler gated;
  std::atomic<bool> handled{false};
  auto handler = [&, inner = gated.handler()](new_window_request request) {
    new_window_response response = inner(std::move(request));
    handled = true;
    return response;
  };
  int code = run(handler, [&](const app_handle& app) {
    // Another window keeps the loop turning once the opener is gone.
    ASSERT_TRUE(window_builder(app, "keep", "https://dashboard.test/").title("keep").build().ok());
    ASSERT_TRUE(run_until([&] { return env_->views.size() == 2; }));
    on_idle([&] {
      // Gone at once, as when its native window is taken away, with the request pending.
      toplevel(*app_, "main")->destroy();
      on_idle([&] { gated.release(); });
    });
    EXPECT_EQ(main_view()->request_window("https://dashboard.test/form"), nullptr);
    // The handler's window, built after the opener went, is refused and goes.
    EXPECT_TRUE(run_until([&] { return handled && !app.windows().contains("sub_1"); }));
    EXPECT_TRUE(run_until([&] { return app.windows().labels() == std::vector<std::string>{"keep"}; }));
    EXPECT_EQ(env_->views.size(), 1u);
    close_window(toplevel(app, "keep"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, an_answer_the_engine_refuses_writes_the_failure_line_and_opens_nothing) {
  gated_handler gated;
  gated.release();
  int code = run(gated.handler(), [&](const app_handle& app) {
    // The engine took the request as answered already: the framework's answer comes second.
    env_->answers_itself = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(main_view()->request_window("https://dashboard.test/form"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tarvisk-shell] 打开新窗口失败: the request for a new window was already "
              "answered\n");
    EXPECT_GE(env_->refused_answers, 1);
    // The window made for it does not stay, hidden, behind, nor does its view.
    EXPECT_TRUE(run_until([&] { return !app.windows().contains("sub_1"); }));
    EXPECT_TRUE(run_until([&] { return env_->views.size() == 1; }));
    close_window(toplevel(*app_, "main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, the_loop_ends_with_the_last_window_whichever_it_is) {
  gated_handler gated;
  gated.release();
  bool ran_after_main_closed = false;
  int code = run(gated.handler(), [&](const app_handle& app) {
    ASSERT_NE(main_view()->request_window("https://dashboard.test/form"), nullptr);
    close_window(toplevel(*app_, "main"));
    ASSERT_TRUE(run_until([&] { return toplevel(app, "main") == nullptr; }));
    // One window is left: the loop goes on. `app` by value: the posted scenario that holds
    // the handle is gone by the time this runs.
    on_idle([&, app] {
      ran_after_main_closed = true;
      EXPECT_EQ(app.windows().size(), 1u);
      close_window(toplevel(*app_, "form"));
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ran_after_main_closed);
}

TEST_P(framework_test, a_popup_the_engine_never_readies_is_shown_anyway) {
  gated_handler gated;
  gated.release();
  int code = run(gated.handler(), [&](const app_handle&) {
    auto* opened = static_cast<fake::view*>(
        main_view()->request_window("https://dashboard.test/form"));
    ASSERT_NE(opened, nullptr);
    platform::native_window* form = toplevel(*app_, "form");
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->visible());
    EXPECT_TRUE(run_until([&] { return form->visible(); },
                          std::chrono::seconds(kShowTimeoutSeconds + 5)));
    // The engine's signal may still come late; it changes nothing then.
    opened->ready_to_show({});
    EXPECT_TRUE(form->visible());
    close_window(toplevel(*app_, "main"));
    close_window(form);
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, a_ready_popup_is_shown_at_its_own_size_not_the_requested_one) {
  gated_handler gated;
  gated.release();
  int code = run(gated.handler(), [&](const app_handle&) {
    auto* opened = static_cast<fake::view*>(
        main_view()->request_window("https://dashboard.test/form"));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->loaded.empty());  // the engine loads an opened view itself
    requested_geometry geometry{true, 150, 90, true, 640, 480};
    opened->ready_to_show(geometry);
    platform::native_window* form = toplevel(*app_, "form");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->visible());
    // The position the page asked for, since the handler named none; the size the handler set.
    EXPECT_TRUE(run_until([&] {
      platform::logical_size size = form->inner_size();
      return size.width == 300 && size.height == 200;
    })) << form->inner_size().width << " x " << form->inner_size().height;
    EXPECT_TRUE(run_until([&] {
      platform::logical_point at = form->position();
      return at.x == 150 && at.y == 90;
    })) << form->position().x << ", " << form->position().y;
    close_window(toplevel(*app_, "main"));
    close_window(form);
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, a_window_not_built_from_the_request_is_refused) {
  auto handler = [this](new_window_request request) {
    // Built like any window, not from the request: it cannot become the page's opened window.
    auto built = window_builder(*app_, "sub_2", request.url()).title("stray").build();
    if (!built) return new_window_response::refuse();
    return new_window_response::create(std::move(built).value());
  };
  int code = run(handler, [&](const app_handle& app) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(main_view()->request_window("https://dashboard.test/form"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tarvisk-shell] 打开新窗口失败: the window `sub_2` was not built from the request "
              "it answers\n");
    // The answer that could not be used does not stay around either.
    EXPECT_TRUE(run_until([&] { return !app.windows().contains("sub_2"); }));
    close_window(toplevel(*app_, "main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, windows_built_from_a_refused_request_are_closed) {
  auto handler = [](new_window_request request) {
    auto built = request.window("sub_3").title("unused").build();
    EXPECT_TRUE(built.ok());
    return new_window_response::refuse();
  };
  int code = run(handler, [&](const app_handle& app) {
    EXPECT_EQ(main_view()->request_window("https://dashboard.test/form"), nullptr);
    EXPECT_TRUE(run_until([&] { return !app.windows().contains("sub_3"); }));
    EXPECT_EQ(toplevel(*app_, "unused"), nullptr);
    EXPECT_TRUE(run_until([&] { return env_->views.size() == 1; }));
    close_window(toplevel(*app_, "main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_P(framework_test, work_posted_from_other_threads_runs_on_the_main_thread) {
  gated_handler gated;
  gated.release();
  int ran = 0;
  bool all_on_main = true;
  int code = run(gated.handler(), [&](const app_handle& app) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([app, &ran, &all_on_main] {
        for (int i = 0; i < 25; ++i)
          app.post([app, &ran, &all_on_main] {
            all_on_main = all_on_main && app.on_main_thread();
            ++ran;
          });
      });
    for (auto& thread : threads) thread.join();
    // Every posted call runs before the loop can end: the last window closes after them.
    ASSERT_TRUE(run_until([&] { return ran == 100; }, 60s));
    EXPECT_TRUE(all_on_main);
    close_window(toplevel(*app_, "main"));
  });
  EXPECT_EQ(code, 0);
}

struct window_row {
  const char* name;
  const char* label;
  const char* title;
  double width;
  double height;
  std::optional<std::pair<double, double>> position;
};

class window_builder_test : public framework_fixture,
                            public testing::WithParamInterface<window_row> {};

TEST_P(window_builder_test, a_built_window_shows_what_its_builder_set) {
  const window_row& row = GetParam();
  gated_handler gated;
  gated.release();
  int code = run(gated.handler(), [&](const app_handle& app) {
    window_builder builder(app, row.label, "https://dashboard.test/");
    builder.title(row.title).inner_size(row.width, row.height).resizable(true).user_zoom(true);
    if (row.position) builder.position(row.position->first, row.position->second);
    ASSERT_TRUE(builder.build().ok());
    window* w = app.windows().find(row.label);
    ASSERT_NE(w, nullptr);
    platform::native_window& native = native_window(*w);
    EXPECT_TRUE(native.visible());
    EXPECT_EQ(native.title(), row.title);
    EXPECT_TRUE(run_until([&] {
      platform::logical_size size = native.inner_size();
      return size.width == row.width && size.height == row.height;
    })) << native.inner_size().width << " x " << native.inner_size().height;
    if (row.position) {
      EXPECT_TRUE(run_until([&] {
        platform::logical_point at = native.position();
        return at.x == row.position->first && at.y == row.position->second;
      })) << native.position().x << ", " << native.position().y;
    }
    // Every window carries the context's 32 x 32 icon.
    ASSERT_NE(native.icon(), nullptr);
    EXPECT_EQ(native.icon()->width, 32u);
    EXPECT_EQ(native.icon()->height, 32u);
    EXPECT_EQ(native.icon()->rgba, app.context().default_window_icon()->rgba);
    close_window(&native);
    close_window(toplevel(app, "main"));
  });
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    rows, window_builder_test,
    testing::Values(window_row{"dashboard_size", "dash", "Corvenna", 1200, 800, std::nullopt},
                    window_row{"form_at_a_position", "sub_5", "填报表单", 1000, 880,
                               std::pair(150.0, 90.0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(framework_test, a_label_in_use_writes_the_failure_line_and_opens_nothing) {
  // As the shell's handler answers: the same label for every request.
  auto handler = [](new_window_request request) {
    auto built = request.window("sub_1").title("form").inner_size(300, 200).build();
    if (!built) {
      write_open_failure(built.message());
      return new_window_response::refuse();
    }
    return new_window_response::create(std::move(built).value());
  };
  int code = run(handler, [&](const app_handle& app) {
    ASSERT_NE(main_view()->request_window("https://dashboard.test/form"), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(main_view()->request_window("https://dashboard.test/form"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tarvisk-shell] 打开新窗口失败: a window with label `sub_1` already exists\n");
    EXPECT_EQ(app.windows().labels(), (std::vector<std::string>{"main", "sub_1"}));
    close_window(toplevel(app, "main"));
    close_window(toplevel(app, "form"));
  });
  EXPECT_EQ(code, 0);
}

// The shell's own page in the window that the permission table grants ("main") asks for its
// window's title: the window group answers from the platform's own window, on every system.
TEST_P(framework_test, the_local_page_of_the_main_window_reads_its_title_through_the_window_group) {
  std::optional<context::call_answer> answer;
  int code = run({}, [&](const app_handle& app) {
    native_window(*app.windows().find("main")).set_title("Corvenna");
    context::ipc_call call;
    call.command = "plugin:window|title";
    call.body = nlohmann::json::object();
    call.invoke_key = app.calls().invoke_key();
    call.address = test::kAssetPage;
    answer = app.calls().handle(call, {"main", "main"});
    close_window(toplevel(app, "Corvenna"));
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(std::get<nlohmann::json>(answer->body), nlohmann::json("Corvenna"));
}

TEST(framework_exit, a_failing_start_up_hook_ends_the_process_with_101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto context = context::build_context();
        app_builder builder([](const context::app_context&) {
          return std::make_unique<fake::engine>();
        });
        builder.setup([](const app_handle&) -> status {
          return error{"runtime error: Could not find the webview runtime, make sure it is "
                       "installed"};
        });
        auto code = std::move(builder).run_in_process(std::move(context).value());
        std::exit(code ? 50 + code.value() : 3);
      },
      testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: runtime error: Could not find "
      "the webview runtime, make sure it is installed");
}

}  // namespace
}  // namespace tarvisk::framework
