// A window's error page and its recovery: when a page cannot be shown, the window shows the
// shell's error page for it and tries the address again by itself, when the network comes back
// and on a growing pause, until the page loads. A retry that fails again changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "platform/platform.h"
#include "platform/system_services.h"

namespace tarvisk::framework {

class load_recovery {
 public:
  // Acts on the view that `current_view` returns (nullptr once the page is gone).
  explicit load_recovery(std::function<engine_view*()> current_view);
  ~load_recovery();
  load_recovery(const load_recovery&) = delete;
  load_recovery& operator=(const load_recovery&) = delete;

  // From the view's client: a main-frame load failed, a page was committed.
  void load_failed(const std::string& uri, load_failure failure);
  void load_committed(bool error_page);

 private:
  void on_network_changed(bool available);
  void schedule();
  void stop_timer();
  void retry();

  std::function<engine_view*()> current_view_;
  text_language language_;
  // The error page on screen, if any: for which address and which failure.
  bool showing_ = false;
  std::string failed_uri_;
  load_failure failure_ = load_failure::other;
  unsigned attempt_ = 0;
  std::unique_ptr<platform::timer> timer_;
  // Last: it may call until it is gone, and everything it reaches must still be there.
  std::unique_ptr<platform::network_watch> network_;
};

}  // namespace tarvisk::framework
