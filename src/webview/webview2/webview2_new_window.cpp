// The engine's side of a page's request for a new window: the view made for it, and the answer.
#include "webview/webview2/webview2_new_window.h"

#include <utility>

#include "webview/webview2/webview2_engine_internal.h"
#include "webview/webview2/webview2_view.h"

namespace tarvisk::webview2 {

using framework::engine_view;
using framework::engine_view_client;
using framework::view_ready;
using framework::view_setup;

void webview2_new_window::create_view(const view_setup& setup, engine_view_client& client,
                                      view_ready ready) {
  engine_.make_view(setup, client, std::move(ready), request_);
}

status webview2_new_window::open(engine_view& view) {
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

}  // namespace tarvisk::webview2
