// A page's request for a new window: the host makes the view, opens it or refuses.
#include "webview/webview2/webview2_new_window.h"

#include <algorithm>
#include <utility>

#include "webview/webview2/webview2_engine_internal.h"
#include "webview/webview2/webview2_view.h"

namespace tarvisk::webview2 {

using framework::engine_view;
using framework::engine_view_client;
using framework::view_ready;
using framework::view_setup;

void webview2_responder::create_view(const view_setup& setup, engine_view_client& client,
                                     view_ready ready) {
  if (request_->answered || opener_alive_.expired())
    return ready(error{"the page that asked for the window no longer waits for it"});
  engine_.make_view(setup, client,
                    [this, alive = std::weak_ptr<bool>(alive_),
                     ready = std::move(ready)](result<std::unique_ptr<engine_view>> view) {
                      if (view && !alive.expired()) made_.push_back(view.value().get());
                      ready(std::move(view));
                    },
                    request_);
}

status webview2_responder::open(engine_view& view) {
  if (request_->answered) return error{"the request for a new window was already answered"};
  if (std::find(made_.begin(), made_.end(), &view) == made_.end())
    return error{"the new web view was not made for the page that opened it"};
  auto& opened = static_cast<webview2_view&>(view);
  // Turned down, the view goes with its window, which the host closes on this error.
  if (HRESULT taken = request_->answer(opened.webview()); FAILED(taken))
    return error{engine_error("open the new window", taken)};
  // The engine loads the request into the view now; the shell's hosts answer it from here on.
  opened.take_requests();
  opened.later([geometry = request_->geometry](webview2_view& self) {
    self.client().on_ready_to_show(geometry);
  });
  return ok_status();
}

status webview2_responder::refuse() {
  if (request_->answered) return error{"the request for a new window was already answered"};
  request_->answer(nullptr);
  return ok_status();
}

}  // namespace tarvisk::webview2
