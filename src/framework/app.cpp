#include "framework/app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvisk::framework {

struct app_state {
  context::app_context context;
  window_table windows;
  std::unique_ptr<web_view_environment> environment;
  GMainLoop* loop = nullptr;
  std::thread::id main_thread;
  std::mutex listeners_mutex;
  std::vector<app_handle::drag_listener> drag_listeners;
};

app_handle app_handle::detached(context::app_context context) {
  return app_handle(std::make_shared<app_state>(std::move(context)));
}

window_table& app_handle::windows() const { return state_->windows; }

web_view_environment& app_handle::environment() const { return *state_->environment; }

const context::app_context& app_handle::context() const { return state_->context; }

bool app_handle::on_main_thread() const {
  return std::this_thread::get_id() == state_->main_thread;
}

void app_handle::post(std::function<void()> fn) const {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void app_handle::window_destroyed(const std::string& label) const {
  // The loop ends once no window is left, whichever closed last; nothing vetoes it.
  if (state_->windows.remove(label) && state_->loop) g_main_loop_quit(state_->loop);
}

void app_handle::listen_drag(drag_listener listener) const {
  std::lock_guard lock(state_->listeners_mutex);
  state_->drag_listeners.push_back(std::move(listener));
}

void app_handle::emit_drag(const std::string& label, const drag_event& event) const {
  std::vector<drag_listener> listeners;
  {
    std::lock_guard lock(state_->listeners_mutex);
    listeners = state_->drag_listeners;
  }
  for (const auto& listener : listeners) listener(label, event);
}

void fail_setup(const std::string& message) {
  std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

app_builder::app_builder(environment_factory environment) : environment_(std::move(environment)) {}

app_builder& app_builder::setup(setup_hook hook) {
  setup_ = std::move(hook);
  return *this;
}

error app_builder::run(context::app_context context) && {
  result<int> code = std::move(*this).run_in_process(std::move(context));
  if (!code) return error{code.message()};
  std::fflush(stderr);
  std::exit(code.value());
}

result<int> app_builder::run_in_process(context::app_context context) && {
  auto state = std::make_shared<app_state>(std::move(context));
  state->main_thread = std::this_thread::get_id();

  // Our arguments are not GTK's to interpret either: nothing on the command line has an effect.
  if (!gtk_init_check(nullptr, nullptr)) return error{"cannot open the display"};
  state->environment = environment_(state->context);
  if (!state->environment) return error{"the web view environment could not be set up"};
  state->environment->check_runtime();
  state->loop = g_main_loop_new(nullptr, FALSE);

  struct start {
    app_handle app;
    setup_hook hook;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<start*>(data);
        // No windows are configured and the asset store needs no start-up work: the hook is all.
        if (s->hook) {
          status hooked = s->hook(s->app);
          if (!hooked) fail_setup("error encountered during setup hook: " + hooked.message());
        }
        return G_SOURCE_REMOVE;
      },
      new start{app_handle(state), std::move(setup_)},
      [](gpointer data) { delete static_cast<start*>(data); });

  g_main_loop_run(state->loop);
  g_main_loop_unref(state->loop);
  state->loop = nullptr;
  return 0;
}

}  // namespace tarvisk::framework
