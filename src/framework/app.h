// The application: builder, start-up hook, the event loop and the handle that reaches it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "context/app_context.h"
#include "context/result.h"
#include "framework/call_handler.h"
#include "framework/web_view_environment.h"
#include "framework/window_table.h"

namespace tarvisk::framework {

// The tag that names this framework at the start of lines it writes to standard error.
inline constexpr const char kLogTag[] = "[tarvisk-shell]";

struct app_state;
struct builtin_state;
class permission_memory;
class certificate_memory;

// A thread-safe handle to the running application. Copies refer to the same application.
class app_handle {
 public:
  explicit app_handle(std::shared_ptr<app_state> state) : state_(std::move(state)) {}

  // An application without display or event loop, for deciding requests in tests: no thread is
  // its main thread, so windows built through it are only claimed and queued, never created.
  static app_handle detached(context::app_context context);

  window_table& windows() const;
  // Runs `fn` on the main thread, soon. Safe from any thread.
  void post(std::function<void()> fn) const;
  // True on the thread that runs the event loop.
  bool on_main_thread() const;
  web_view_environment& environment() const;
  const context::app_context& context() const;
  // What the built-in command groups keep: listeners, resources. Main thread, but the listeners.
  builtin_state& builtins() const;
  // The answers people gave to pages' permission requests, for the life of the process.
  permission_memory& permission_answers() const;
  // The client certificates people chose for servers, for the life of the process.
  certificate_memory& certificate_choices() const;
  // Checks and dispatches the calls of every page of the process.
  call_handler& calls() const;

  // Called by a window when it has been destroyed; ends the loop after the last one.
  void window_destroyed(const std::string& label) const;

  // Drag-and-drop events of windows, by window label. Listeners run on the main thread.
  using drag_listener = std::function<void(const std::string& label, const drag_event&)>;
  void listen_drag(drag_listener listener) const;
  void emit_drag(const std::string& label, const drag_event& event) const;

 private:
  std::shared_ptr<app_state> state_;
};

using setup_hook = std::function<status(const app_handle&)>;
using environment_factory =
    std::function<std::unique_ptr<web_view_environment>(const context::app_context&)>;

class app_builder {
 public:
  // `environment` makes the web view environment once the context is known; it is this
  // platform's engine backend. Draws the process's invoke key.
  explicit app_builder(environment_factory environment);

  // Runs once, on the main thread, when the event loop starts. Its error ends start-up.
  app_builder& setup(setup_hook hook);

  // Sets the application up and runs the event loop on the calling thread, which becomes the
  // main thread. Ends the process from inside the loop: 0 after the last window is destroyed,
  // 101 when start-up fails. Returns only when setting up fails before the loop starts.
  error run(context::app_context context) &&;

  // Like run, but returns the loop's exit code once the last window is gone instead of ending
  // the process: for running the framework inside a test. A failing start-up hook still ends the
  // process with 101.
  result<int> run_in_process(context::app_context context) &&;

 private:
  environment_factory environment_;
  setup_hook setup_;
  result<std::string> invoke_key_;
};

// Writes `line` to standard error and ends the process with 101: the one way a failure of
// start-up ends the process.
[[noreturn]] void exit_fatally(const std::string& line);

// Ends start-up with "Failed to setup app: " and `message`.
[[noreturn]] void fail_setup(const std::string& message);

}  // namespace tarvisk::framework
