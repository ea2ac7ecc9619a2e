// A page's request for a new window: the host makes the view, opens it or refuses.
#include "webkit_new_window.h"

#include <algorithm>
#include <utility>

#include "webkit_view.h"

namespace tarvisk::webkit {

webkit_responder::webkit_responder(shared_context& env, webkit_view& opener, std::string url,
                                   std::shared_ptr<request_state> state)
    : env_(env), opener_(&opener), opener_alive_(opener.alive()), url_(std::move(url)),
      state_(std::move(state)) {}

void webkit_responder::create_view(const framework::view_setup& labels,
                                   framework::engine_view_client& client,
                                   framework::view_ready ready) {
  if (state_->answered || opener_alive_.expired())
    return ready(error{"the page that asked for the window no longer waits for it"});
  auto view = make_view(env_, WEBKIT_WEB_VIEW(opener_->widget()), labels, client);
  if (!view) return ready(view.failure());
  made_.push_back(view.value().get());
  ready(std::unique_ptr<framework::engine_view>(std::move(view).value()));
}

status webkit_responder::open(framework::engine_view& view) {
  if (state_->answered) return error{"the request for a new window was already answered"};
  // The engine aborts the process when the view it gets back belongs to another opener.
  if (std::find(made_.begin(), made_.end(), &view) == made_.end())
    return error{"the new web view was not made for the page that opened it"};
  state_->answered = true;
  state_->opened = static_cast<webkit_view&>(view).widget();
  return ok_status();
}

status webkit_responder::refuse() {
  if (state_->answered) return error{"the request for a new window was already answered"};
  state_->answered = true;
  return ok_status();
}

}  // namespace tarvisk::webkit
