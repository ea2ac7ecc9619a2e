// The framework's windows and new-window requests, run in-process on a real GTK loop with a fake
// engine behind the web view environment. Needs a display: main() starts Xvfb when there is
// none.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

using namespace std::chrono_literals;

class fake_environment;

// A web view that does what the test tells it, and checks what the real engine would abort on.
class fake_view final : public engine_view {
 public:
  fake_view(fake_environment& env, engine_view_client& client, fake_view* related);
  ~fake_view() override;

  GtkWidget* widget() override { return widget_; }
  void load_uri(const std::string& uri) override { loaded_ = uri; }
  double zoom_level() const override { return zoom_; }
  void set_zoom_level(double level) override { zoom_ = level; }
  void run_script(const std::string&) override {}
  void run_editing_command(const std::string&) override {}
  void reload(bool) override {}
  void go_back() override {}
  void go_forward() override {}
  void show_error_page(const std::string&, const std::string&) override {}
  void find(const std::string&, find_direction) override {}
  void find_finish() override {}
  void selected_text(std::function<void(std::string)> done) override { done(""); }
  void print() override {}

  // The page asks for a window, as the engine's create signal does: synchronous, and the view
  // that comes back must be related to this one.
  engine_view* request_window(const std::string& url) {
    engine_view* opened = client_.on_new_window_request(url);
    if (!opened) return nullptr;
    auto* view = static_cast<fake_view*>(opened);
    if (view->related_ != this) {
      view->client_.on_open_refused("the new web view is not related to the page that opened it");
      return nullptr;
    }
    return opened;
  }
  void ready_to_show(const requested_geometry& geometry) { client_.on_ready_to_show(geometry); }
  void close_page() { client_.on_close_request(); }

  const std::string& loaded() const { return loaded_; }
  fake_view* related() const { return related_; }

 private:
  fake_environment& env_;
  engine_view_client& client_;
  fake_view* related_;
  GtkWidget* widget_;
  std::string loaded_;
  double zoom_ = 1.0;
};

class fake_environment final : public web_view_environment {
 public:
  void check_runtime() override {}
  result<std::unique_ptr<engine_view>> create_view(engine_view_client& client, const view_labels&,
                                                   const std::string&,
                                                   engine_view* related) override {
    if (fail_next) {
      fail_next = false;
      return error{"runtime error: the engine could not create a web view"};
    }
    return std::unique_ptr<engine_view>(
        std::make_unique<fake_view>(*this, client, static_cast<fake_view*>(related)));
  }

  bool fail_next = false;
  std::vector<fake_view*> views;  // live views, oldest first
};

fake_view::fake_view(fake_environment& env, engine_view_client& client, fake_view* related)
    : env_(env), client_(client), related_(related), widget_(gtk_label_new("page")) {
  g_object_ref_sink(widget_);
  env_.views.push_back(this);
}

fake_view::~fake_view() {
  env_.views.erase(std::find(env_.views.begin(), env_.views.end(), this));
  g_object_unref(widget_);
}

// Spins the loop until `pred` holds or `timeout` passes; returns whether it held.
bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = pred();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = pred();
  }
  g_source_remove(tick);
  return held;
}

GtkWindow* toplevel(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// Closes a window as its close button would; one never shown is simply destroyed.
void close_window(GtkWindow* window) {
  if (!window) return;
  if (gtk_widget_get_realized(GTK_WIDGET(window)))
    gtk_window_close(window);
  else
    gtk_widget_destroy(GTK_WIDGET(window));
}

void destroy_all_windows() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(all);
}

// Runs the framework with a fake engine: `setup` builds the first windows, then `scenario` runs
// on the loop. Returns the loop's exit code, which comes only once every window is gone.
class framework_test : public testing::Test {
 protected:
  using scenario_fn = std::function<void(const app_handle&)>;

  int run(new_window_handler handler, scenario_fn scenario) {
    auto context = context::build_context();
    EXPECT_TRUE(context.ok());
    app_builder builder([this](const context::app_context&) {
      auto env = std::make_unique<fake_environment>();
      env_ = env.get();
      return env;
    });
    struct job {
      scenario_fn scenario;
      app_handle app;
    };
    builder.setup([this, handler = std::move(handler),
                   scenario = std::move(scenario)](const app_handle& app) -> status {
      auto built = window_builder(app, "main", "https://dashboard.test/")
                       .title("main")
                       .on_new_window(handler)
                       .build();
      if (!built) return error{built.message()};
      app_ = app;
      app.post([scenario, app] {
        scenario(app);
        // A scenario that failed half-way still ends the loop.
        if (testing::Test::HasFailure()) destroy_all_windows();
      });
      // Nor does one that forgot a window hang.
      guard_ = g_timeout_add_seconds(
          40,
          [](gpointer self) -> gboolean {
            ADD_FAILURE() << "windows were left open";
            static_cast<framework_test*>(self)->guard_ = 0;
            destroy_all_windows();
            return G_SOURCE_REMOVE;
          },
          this);
      return ok_status();
    });
    auto code = std::move(builder).run_in_process(std::move(context).value());
    if (guard_) g_source_remove(guard_);
    EXPECT_TRUE(code.ok());
    return code ? code.value() : -1;
  }

  fake_view* main_view() const { return env_->views.empty() ? nullptr : env_->views.front(); }
  fake_view* view_related_to(fake_view* opener) const {
    for (auto* v : env_->views)
      if (v->related() == opener) return v;
    return nullptr;
  }

  fake_environment* env_ = nullptr;
  // Set on the main thread before the first request; handlers read it afterwards.
  std::optional<app_handle> app_;
  guint guard_ = 0;
};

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

void on_idle(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

TEST_F(framework_test, closing_the_opener_during_a_request_waits_for_the_answer) {
  gated_handler gated;
  int code = run(gated.handler(), [&](const app_handle& app) {
    fake_view* opener = main_view();
    on_idle([&] {
      close_window(toplevel("main"));
      // The close must wait: the engine still uses the opener's view until it has its answer.
      on_idle([&] {
        EXPECT_NE(toplevel("main"), nullptr);
        gated.release();
      });
    });
    engine_view* opened = opener->request_window("https://dashboard.test/form");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(static_cast<fake_view*>(opened)->related(), opener);
    EXPECT_TRUE(run_until([] { return toplevel("main") == nullptr; }));
    EXPECT_TRUE(app.windows().contains("sub_1"));
    close_window(toplevel("form"));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(framework_test, page_closing_during_a_request_goes_after_the_answer) {
  gated_handler gated;
  int code = run(gated.handler(), [&](const app_handle&) {
    fake_view* opener = main_view();
    on_idle([&] {
      opener->close_page();
      on_idle([&] { gated.release(); });
    });
    engine_view* opened = opener->request_window("https://dashboard.test/form");
    ASSERT_NE(opened, nullptr);
    // Then the page goes; its window stays.
    EXPECT_TRUE(run_until([&] { return view_related_to(nullptr) == nullptr; }));
    EXPECT_NE(toplevel("main"), nullptr);
    EXPECT_EQ(env_->views.size(), 1u);
    close_window(toplevel("main"));
    close_window(toplevel("form"));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(framework_test, failed_creation_writes_the_failure_line_and_refuses) {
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
    EXPECT_EQ(toplevel("form"), nullptr);
    close_window(toplevel("main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(framework_test, the_loop_ends_with_the_last_window_whichever_it_is) {
  gated_handler gated;
  gated.release();
  bool ran_after_main_closed = false;
  int code = run(gated.handler(), [&](const app_handle& app) {
    ASSERT_NE(main_view()->request_window("https://dashboard.test/form"), nullptr);
    close_window(toplevel("main"));
    ASSERT_TRUE(run_until([] { return toplevel("main") == nullptr; }));
    // One window is left: the loop goes on. `app` by value: the posted scenario that holds
    // the handle is gone by the time this runs.
    on_idle([&, app] {
      ran_after_main_closed = true;
      EXPECT_EQ(app.windows().size(), 1u);
      close_window(toplevel("form"));
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ran_after_main_closed);
}

TEST_F(framework_test, a_popup_the_engine_never_readies_is_shown_anyway) {
  gated_handler gated;
  gated.release();
  int code = run(gated.handler(), [&](const app_handle&) {
    auto* opened = static_cast<fake_view*>(
        main_view()->request_window("https://dashboard.test/form"));
    ASSERT_NE(opened, nullptr);
    GtkWindow* form = toplevel("form");
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(form)));
    EXPECT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(form)) == TRUE; },
                          std::chrono::seconds(kShowTimeoutSeconds + 5)));
    // The engine's signal may still come late; it changes nothing then.
    opened->ready_to_show({});
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(form)));
    close_window(toplevel("main"));
    close_window(form);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(framework_test, a_ready_popup_is_shown_at_its_own_size_not_the_requested_one) {
  gated_handler gated;
  gated.release();
  int code = run(gated.handler(), [&](const app_handle&) {
    auto* opened = static_cast<fake_view*>(
        main_view()->request_window("https://dashboard.test/form"));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->loaded(), "");  // the engine loads an opened view itself
    requested_geometry geometry{true, 150, 90, true, 640, 480};
    opened->ready_to_show(geometry);
    GtkWindow* form = toplevel("form");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(form)));
    int width = 0, height = 0;
    gtk_window_get_default_size(form, &width, &height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    close_window(toplevel("main"));
    close_window(form);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(framework_test, a_window_not_built_from_the_request_is_refused) {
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
    close_window(toplevel("main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(framework_test, windows_built_from_a_refused_request_are_closed) {
  auto handler = [](new_window_request request) {
    auto built = request.window("sub_3").title("unused").build();
    EXPECT_TRUE(built.ok());
    return new_window_response::refuse();
  };
  int code = run(handler, [&](const app_handle& app) {
    EXPECT_EQ(main_view()->request_window("https://dashboard.test/form"), nullptr);
    EXPECT_TRUE(run_until([&] { return !app.windows().contains("sub_3"); }));
    EXPECT_EQ(toplevel("unused"), nullptr);
    close_window(toplevel("main"));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(framework_test, work_posted_from_other_threads_runs_on_the_main_thread) {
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
    close_window(toplevel("main"));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tarvisk::framework

namespace {

pid_t xvfb = 0;

void stop_xvfb() {
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
}

// Starts a private Xvfb and points DISPLAY at it; it says its display number once it is ready.
bool start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  xvfb = fork();
  if (xvfb == 0) {
    // Xvfb goes with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
           "1280x1024x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  std::atexit(stop_xvfb);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing::GTEST_FLAG(list_tests)) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_IM_MODULE", "none", 1);
    unsetenv("DISPLAY");
    if (!start_xvfb()) {
      std::fprintf(stderr, "cannot start Xvfb\n");
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
