// A page's request for a new window and the answer to it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"

namespace tarvisk::framework {

class window_builder;
struct window_creation;
// The framework's record of one pending request. Handlers only pass it along: it holds no
// engine object, so nothing of the engine reaches the handler's thread.
struct request_link;

class new_window_request {
 public:
  // A request that no page made, for deciding requests in tests: a window built from it is
  // claimed and queued like any other, but no view is waiting for it.
  static new_window_request unattached(app_handle app, std::string url);

  new_window_request(app_handle app, std::string url, std::shared_ptr<request_link> link)
      : app_(std::move(app)), url_(std::move(url)), link_(std::move(link)) {}

  // The address the page asked for, in canonical form.
  const std::string& url() const { return url_; }

  // The only way to build the window that answers this request: its page is the request's
  // address, its view joins the opener's and becomes the page's opened window, and the position
  // and size the page asked for apply unless the builder sets its own.
  window_builder window(std::string label) const;

 private:
  app_handle app_;
  std::string url_;
  std::shared_ptr<request_link> link_;
};

// A window being created by a builder called off the main thread.
class window_ref {
 public:
  window_ref(std::string label, std::shared_ptr<window_creation> creation,
             std::shared_ptr<const request_link> request = nullptr)
      : label_(std::move(label)), creation_(std::move(creation)), request_(std::move(request)) {}
  const std::string& label() const { return label_; }
  const std::shared_ptr<window_creation>& creation() const { return creation_; }
  // The request the window was built from, or nullptr for a window of its own.
  const std::shared_ptr<const request_link>& request() const { return request_; }

 private:
  std::string label_;
  std::shared_ptr<window_creation> creation_;
  std::shared_ptr<const request_link> request_;
};

class new_window_response {
 public:
  // Letting the engine open a window of its own is not offered: every request ends in a window
  // of ours or in nothing.
  enum class kind { create, refuse };

  // Answers with `window`, which must have been built from the request (a window that was not
  // is refused with the failure line).
  static new_window_response create(window_ref window) {
    return new_window_response(kind::create, std::move(window));
  }
  static new_window_response refuse() { return new_window_response(kind::refuse, std::nullopt); }

  kind type() const { return type_; }
  const std::optional<window_ref>& window() const { return window_; }

 private:
  new_window_response(kind type, std::optional<window_ref> window)
      : type_(type), window_(std::move(window)) {}
  kind type_;
  std::optional<window_ref> window_;
};

// Decides a request. Runs on a worker thread of its own, never on the main thread.
using new_window_handler = std::function<new_window_response(new_window_request)>;

}  // namespace tarvisk::framework
