// Top-level windows that hold one web view each, and the builder that makes them.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/engine.h"
#include "framework/new_window.h"
#include "platform/platform.h"

namespace tarvisk::framework {

// How long the engine may take to make a window's web view (its first start included) before
// the window fails: an engine that never answers must not leave an unseen window, or a page
// waiting in window.open, for good.
inline constexpr std::chrono::milliseconds kViewTimeout{60000};

// How a window is to be built; what window_builder collects.
struct window_options {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> position;
  bool resizable = true;
  bool user_zoom = false;
  new_window_handler on_new_window;
  // Set for a window that answers a page's request: its view joins the opener's.
  std::shared_ptr<const request_link> request;
  // Taken from the page's request when the view is ready to show, unless set explicitly later.
  bool position_from_request = false;
  bool size_from_request = false;
  std::chrono::milliseconds view_timeout = kViewTimeout;
};

// The outcome of a creation, which may complete after build() returned (the engine makes views
// asynchronously). `done` is set last, on the main thread.
struct window_creation {
  std::atomic<bool> done{false};
  bool created = false;
  std::string error;
};

// One pending new-window request, as the framework keeps it. Handlers carry it without looking
// inside; the opener is named by label and found on the main thread, so no engine object is
// reachable from the handler's thread.
struct request_link {
  std::string opener_label;
  // Windows built from the request, by label: those that do not become its answer are closed.
  mutable std::mutex mutex;
  mutable std::vector<std::string> built;
  // Main thread only. The engine's side of the request, answered once; the handler's answer,
  // once it came; whether the request is answered.
  mutable std::unique_ptr<new_window_responder> responder;
  mutable std::optional<new_window_response> response;
  mutable bool settled = false;
  // The thread that runs the handler; joined on the main thread once it has answered.
  mutable std::thread worker;

  request_link() = default;
  request_link(const request_link&) = delete;
  request_link& operator=(const request_link&) = delete;
  // A link let go before its answer was taken (the loop ended first) leaves its thread to end
  // by itself.
  ~request_link() {
    if (worker.joinable()) worker.detach();
  }
};

// How long a window opened by a page stays hidden waiting for the engine to say it is ready:
// after that it is shown anyway, so no hidden window keeps the process alive.
inline constexpr unsigned kShowTimeoutSeconds = 5;

// Writes the line that says a window asked for by a page could not be built.
void write_open_failure(const std::string& message);

// What the built-in commands read of a live window. Main thread.
platform::native_window& native_window(window& w);
// The window's web view; nullptr once its page closed it.
engine_view* window_view(window& w);

class window_builder {
 public:
  window_builder(app_handle app, std::string label, std::string url);

  window_builder& title(std::string title);
  window_builder& inner_size(double width, double height);
  window_builder& position(double x, double y);
  window_builder& resizable(bool resizable);
  window_builder& user_zoom(bool enabled);
  // How long the engine may take to make the window's web view; kViewTimeout unless set.
  window_builder& view_timeout(std::chrono::milliseconds timeout);
  window_builder& on_new_window(new_window_handler handler);

  // On the main thread: creates the window now. Elsewhere: claims the label, hands creation to
  // the main thread and returns at once. Fails when the label is in use.
  result<window_ref> build();

 private:
  friend class new_window_request;
  window_builder(app_handle app, std::string label, std::string url,
                 std::shared_ptr<const request_link> request);

  app_handle app_;
  window_options options_;
};

}  // namespace tarvisk::framework
