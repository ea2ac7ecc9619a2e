// The engine's side of a page's request for a new window: the view made for it, and the answer.
#include "webkit_new_window.h"

#include <utility>

#include "webkit_view.h"

namespace tarvisk::webkit {

void webkit_new_window::create_view(const framework::view_setup& labels,
                                    framework::engine_view_client& client,
                                    framework::view_ready ready) {
  auto view = make_view(env_, WEBKIT_WEB_VIEW(opener_.widget()), labels, client);
  if (!view) return ready(view.failure());
  ready(std::unique_ptr<framework::engine_view>(std::move(view).value()));
}

status webkit_new_window::open(framework::engine_view& view) {
  state_->answered = true;
  state_->opened = static_cast<webkit_view&>(view).widget();
  return ok_status();
}

}  // namespace tarvisk::webkit
