/*
 * Builds the application's shared state, runs the platform's event loop on the calling thread and
 * hands out handles that share that state. A builder is spent by one run: run_in_process makes the
 * state, prepares the platform and the web view environment, posts the start-up hook and then
 * blocks in the loop. Windows report their end through window_destroyed, which stops the loop, and
 * control then returns to run, which exits the process. The drag listeners have a lock of their
 * own; the other fields are reached without one here.
 */
#include "framework/app.h"

#include "framework/commands/builtin_groups.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "context/access.h"
#include "context/invoke_key.h"
#include "framework/bridge_script.h"
#include "framework/custom_schemes.h"
#include "framework/client_certificates.h"
#include "framework/permission_prompts.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// The state must be owned by a shared_ptr, because the command handler calls shared_from_this to
// make a handle for each built-in command.
struct app_state : std::enable_shared_from_this<app_state> {
  // `c` is moved into `context` first, so the later initialisers read the member and not the
  // parameter. The handler captures a bare `this`: a shared_ptr kept inside `calls` would make the
  // state own itself and never be freed.
  app_state(context::app_context c, std::string invoke_key)
      : context(std::move(c)),
        calls(context.permissions(), invoke_key),
        bridge(make_bridge_scripts(invoke_key, context.config().app.security.freeze_prototype)) {
    // A caller is local on the schemes that every view serves itself: the asset store's and
    // the IPC endpoint's.
    for (const std::string& scheme : custom_schemes()) calls.schemes().add(scheme);
    // The application owns the call handler, so the handler never outlives what it runs on.
    calls.set_commands([this](std::string_view group, std::string_view command,
                              const context::ipc_call& call, const call_source& source,
                              const std::vector<context::grant>&) {
      // No shipped grant carries a scope: the grants decide nothing beyond the call's admission.
      return run_builtin(app_handle(shared_from_this()), group, command, call, source);
    });
  }

  // Stays the first member: members are initialised in declaration order, and `calls` and `bridge`
  // are built from it.
  context::app_context context;
  call_handler calls;
  bridge_scripts bridge;
  window_table windows;
  permission_memory permission_answers;
  certificate_memory certificate_choices;
  // Null until run_in_process sets it, and null for good in a detached application, where
  // environment() must not be called.
  std::unique_ptr<web_view_environment> environment;
  bool loop_running = false;
  // A default id equals that of no running thread, so on_main_thread is false until run_in_process
  // stores the real one.
  std::thread::id main_thread;
  std::mutex listeners_mutex;
  std::vector<app_handle::drag_listener> drag_listeners;
  builtin_state builtins;
};

app_handle app_handle::detached(context::app_context context) {
  result<std::string> key = context::draw_invoke_key();
  return app_handle(std::make_shared<app_state>(std::move(context), key ? key.value() : ""));
}

call_handler& app_handle::calls() const { return state_->calls; }

window_table& app_handle::windows() const { return state_->windows; }

web_view_environment& app_handle::environment() const { return *state_->environment; }

const context::app_context& app_handle::context() const { return state_->context; }

builtin_state& app_handle::builtins() const { return state_->builtins; }

permission_memory& app_handle::permission_answers() const { return state_->permission_answers; }
certificate_memory& app_handle::certificate_choices() const {
  return state_->certificate_choices;
}

bool app_handle::on_main_thread() const {
  return std::this_thread::get_id() == state_->main_thread;
}

void app_handle::post(std::function<void()> fn) const { platform::post(std::move(fn)); }

// Does not stop a loop that is not running, as in a detached application.
void app_handle::window_destroyed(const std::string& label) const {
  // The window's single web view carries the window's label.
  forget_webview(*this, label);
  // The loop ends once no window is left, whichever closed last; nothing vetoes it.
  if (state_->windows.remove(label) && state_->loop_running) platform::quit_loop();
}

void app_handle::listen_drag(drag_listener listener) const {
  std::lock_guard lock(state_->listeners_mutex);
  state_->drag_listeners.push_back(std::move(listener));
}

void app_handle::emit_drag(const std::string& label, const drag_event& event) const {
  // Listeners run from a copy, outside the lock, so one may call listen_drag without deadlock. If
  // the first of two adds a third, this event reaches two and the next one three.
  std::vector<drag_listener> listeners;
  {
    std::lock_guard lock(state_->listeners_mutex);
    listeners = state_->drag_listeners;
  }
  for (const auto& listener : listeners) listener(label, event);
}

void exit_fatally(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(101);
}

void fail_setup(const std::string& message) { exit_fatally("Failed to setup app: " + message); }

// A constructor cannot return an error, so a failed draw is kept in the result and reported by
// run_in_process.
app_builder::app_builder(environment_factory environment)
    : environment_(std::move(environment)), invoke_key_(context::draw_invoke_key()) {}

app_builder& app_builder::setup(setup_hook hook) {
  setup_ = std::move(hook);
  return *this;
}

error app_builder::run(context::app_context context) && {
  result<int> code = std::move(*this).run_in_process(std::move(context));
  if (!code) return code.failure();
  std::fflush(stderr);
  std::exit(code.value());
}

result<int> app_builder::run_in_process(context::app_context context) && {
  if (!invoke_key_) return invoke_key_.failure();
  auto state = std::make_shared<app_state>(std::move(context), invoke_key_.value());
  state->main_thread = std::this_thread::get_id();

  if (status ready = platform::init_main_thread(state->context.identifier()); !ready)
    return ready.failure();
  state->environment = environment_(state->context);
  if (!state->environment) return error{"the web view environment could not be set up"};
  engine_settings settings;
  settings.bridge_script = state->bridge.page;
  settings.bridge_inner_script = state->bridge.inner;
  settings.custom_schemes = custom_schemes();
  settings.answer_without_view = answer_scheme_request_without_view;
  state->environment->check_runtime(std::move(settings));
  state->loop_running = true;

  // Posted before run_loop, which blocks. The captured handle keeps the state alive until the hook
  // has run, and a failing hook exits here, so its error never reaches the caller of run.
  platform::post(
      [app = app_handle(state), hook = std::move(setup_)] {
        // No windows are configured, so the asset store's start-up step comes first.
        app.context().assets().startup();
        if (hook) {
          status hooked = hook(app);
          if (!hooked) fail_setup("error encountered during setup hook: " + hooked.message());
        }
      },
      /*urgent=*/true);

  platform::run_loop();
  state->loop_running = false;
  return 0;
}

}  // namespace tarvisk::framework
