// A page's request for a new window and the answer to it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvisk::framework {

class engine_view;
struct window_creation;

// The opener's side of a request: the view whose page asked, which the new view must join.
struct opener_link {
  engine_view* view = nullptr;  // valid on the main thread while the request is pending
};

struct new_window_request {
  std::string url;  // canonical form
  std::shared_ptr<const opener_link> opener;
};

// A window being created by a builder called off the main thread.
class window_ref {
 public:
  window_ref(std::string label, std::shared_ptr<window_creation> creation)
      : label_(std::move(label)), creation_(std::move(creation)) {}
  const std::string& label() const { return label_; }
  const std::shared_ptr<window_creation>& creation() const { return creation_; }

 private:
  std::string label_;
  std::shared_ptr<window_creation> creation_;
};

class new_window_response {
 public:
  // Letting the engine open a window of its own is not offered: every request ends in a window
  // of ours or in nothing.
  enum class kind { create, refuse };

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
