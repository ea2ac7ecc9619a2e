// The engine's side of a page's request for a new window.
#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "framework/engine.h"
#include "webkit_shared_context.h"

namespace tarvisk::webkit {

class webkit_view;

// What the engine's create signal waits for: whether the request is answered, and the view
// that answers it (nullptr: nothing opens).
struct request_state {
  bool answered = false;
  GtkWidget* opened = nullptr;
};

// The engine's work behind a request; the framework's new_window_responder holds the rules. The
// create signal that raised the request waits in a loop of its own until it is answered or the
// responder goes.
class webkit_new_window final : public framework::new_window_backend {
 public:
  webkit_new_window(shared_context& env, webkit_view& opener, std::shared_ptr<request_state> state)
      : env_(env), opener_(opener), state_(std::move(state)) {}

  bool ended() const override { return state_->answered; }
  void create_view(const framework::view_setup& labels, framework::engine_view_client& client,
                   framework::view_ready ready) override;
  status open(framework::engine_view& view) override;
  void refuse() override { state_->answered = true; }

 private:
  shared_context& env_;
  webkit_view& opener_;
  std::shared_ptr<request_state> state_;
};

}  // namespace tarvisk::webkit
