// A window's error page and its recovery: when a page cannot be shown, the window shows the
// shell's error page for it and tries the address again by itself, when the network comes back
// and on a growing pause, until the page loads. A retry that fails again changes nothing. A
// page whose renderer fails is reloaded, as a browser does, until it fails too often.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "platform/platform.h"
#include "platform/system_services.h"

namespace tarvisk::framework {

// More renderer failures than this within kCrashWindow show the error page instead of a reload.
inline constexpr int kMaxCrashReloads = 3;
inline constexpr std::chrono::seconds kCrashWindow{60};

class load_recovery {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  // Acts on the view that `current_view` returns (nullptr once the page is gone). `opened_url`
  // is what a view made for a page's request was asked to show: a renderer failure before its
  // first page committed loads that, as there is nothing to reload.
  explicit load_recovery(std::function<engine_view*()> current_view, std::string opened_url = {},
                         clock now = std::chrono::steady_clock::now);
  ~load_recovery();
  load_recovery(const load_recovery&) = delete;
  load_recovery& operator=(const load_recovery&) = delete;

  // From the view's client: a main-frame load failed, a page was committed.
  void load_failed(const std::string& uri, load_failure failure);
  void load_committed(bool error_page);
  // From the view's client: the page's renderer ended unexpectedly while it showed `uri`.
  void renderer_failed(const std::string& uri);

 private:
  void on_network_changed(bool available);
  void schedule();
  void stop_timer();
  void retry();

  std::function<engine_view*()> current_view_;
  std::string opened_url_;
  clock now_;
  bool committed_ = false;
  std::deque<std::chrono::steady_clock::time_point> crashes_;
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
