/*
 * Starts the program in two steps: the application context is built on a short-lived thread with a
 * larger stack, then moved into the framework, which runs the application. The dashboard window is
 * opened from a setup hook, because it needs the app handle that the framework passes in. That
 * window carries a handler which decides, for each pop-up request, between a new form window and a
 * refusal. Start-up errors end in exit_fatally(), whereas a pop-up that fails to open is only
 * reported and refused.
 */
#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "context/app_context.h"
#include "context/origin.h"
#include "context/popup_label.h"
#include "framework/window.h"
#include "platform/system_services.h"
#include "tarvisk/build_config.h"
#include "webview/environment.h"

namespace tarvisk {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// At most 15 bytes: Linux's limit for thread names.
constexpr const char kContextThreadName[] = "gen-app-context";

struct context_job {
  std::optional<result<context::app_context>> built;
};

// Returns nothing through pthread's own result: the outcome, success or failure, goes into the job
// that the caller keeps.
void* build_context_thread(void* data) {
  platform::name_current_thread(kContextThreadName);
  auto* job = static_cast<context_job*>(data);
  job->built.emplace(context::build_context());
  return nullptr;
}

}  // namespace

context::app_context build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  // The job lives on this stack frame and the thread writes to it through a pointer, so the join
  // below must come before any read of it and before this function returns.
  context_job job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create() returns its error code instead of setting errno, hence strerror(rc).
  if (rc != 0)
    framework::exit_fatally(std::string("unable to create thread with 8MiB stack: ") +
                            std::strerror(rc));
  pthread_join(thread, nullptr);
  // Two cases end here: an empty optional, where the thread stored no result, and a stored
  // failure, which alone has a message to print.
  if (!job.built || !*job.built) {
    if (job.built) std::fprintf(stderr, "%s\n", job.built->message().c_str());
    framework::exit_fatally("failed to build the generated application context");
  }
  return std::move(*job.built).value();
}

status create_dashboard_window(const framework::app_handle& app) {
  result<std::string> page = context::dashboard_page_address(build::kDashboardOrigin);
  if (!page) return error{"invalid app url: " + page.message()};

  auto built = framework::window_builder(app, kDashboardLabel, page.value())
                   .title(kDashboardTitle)
                   .inner_size(kDashboardWidth, kDashboardHeight)
                   .resizable(true)
                   .user_zoom(true)
                   .on_new_window(make_new_window_handler(app, build::kDashboardOrigin,
                                                          std::chrono::system_clock::now))
                   .build();
  if (!built) return built.failure();
  return ok_status();
}

// The returned handler owns its handle, origin and clock, so it can be called long after this
// function's arguments are gone.
framework::new_window_handler make_new_window_handler(framework::app_handle app,
                                                      std::string dashboard_origin,
                                                      wall_clock now) {
  return [app = std::move(app), origin = std::move(dashboard_origin),
          now = std::move(now)](framework::new_window_request request) {
    if (!context::is_dashboard_address(request.url(), origin))
      return framework::new_window_response::refuse();
    std::string label = context::popup_label(now());
    // The request's builder brings its address, the opener's view and the requested position.
    auto built = request.window(label)
                     .title(kFormTitle)
                     .inner_size(kFormWidth, kFormHeight)
                     .resizable(true)
                     .user_zoom(true)
                     .build();
    if (!built) {
      framework::write_open_failure(built.message());
      return framework::new_window_response::refuse();
    }
    return framework::new_window_response::create(std::move(built).value());
  };
}

void run() {
  framework::app_builder builder(webview::make_environment);
  builder.setup(create_dashboard_window);
  context::app_context context = build_context_on_thread();
  // Control comes back here only with an error to report, so returning from the framework is
  // itself treated as fatal.
  error failed = std::move(builder).run(std::move(context));
  framework::exit_fatally("failed to run the application: " + failed.message);
}

}  // namespace tarvisk
