// A page's request for a new window, as the host sees it.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// A page's request for a new window, as the host sees it. The create signal that raised it waits
// in a loop of its own until the request is answered or the responder goes.
class webkit_responder final : public framework::new_window_responder {
 public:
  webkit_responder(shared_context& env, webkit_view& opener, std::string url,
                   std::shared_ptr<request_state> state);
  // A request dropped without an answer opens nothing.
  ~webkit_responder() override { state_->answered = true; }

  const std::string& url() const override { return url_; }

  void create_view(const framework::view_setup& labels, framework::engine_view_client& client,
                   framework::view_ready ready) override;
  status open(framework::engine_view& view) override;
  status refuse() override;

 private:
  shared_context& env_;
  webkit_view* opener_;
  std::weak_ptr<bool> opener_alive_;
  std::string url_;
  std::shared_ptr<request_state> state_;
  std::vector<const framework::engine_view*> made_;  // only compared
};

}  // namespace tarvisk::webkit
