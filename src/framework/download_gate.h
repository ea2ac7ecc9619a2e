// Downloads that a page starts in a burst: the first is saved, the others wait for a person's
// answer on the window's prompt bar, asked like a permission ("https://dashboard.test wants to
// download multiple files") and remembered for the origin the same way. The engine does not say
// whether a person's click or a script started a page's download, so the rule counts by page
// and time; a download the shell started itself (a person's Retry) always passes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/engine.h"

namespace tarvisk::framework {

// A page's download that comes less than this after the page's previous one, or after the
// answer about its burst, belongs to the same burst. A download counts when its response
// arrives, so one script's burst spreads over the server's answer times, a second or two on a
// busy server; counted from the previous download, a long burst stays one. A person who
// downloads again after a look at the first file is seldom that quick, and one who is gets
// asked once for the site. A script that waits out the gap gets one file every three seconds,
// which floods nothing.
inline constexpr std::chrono::milliseconds kDownloadBurstGap{3000};

// The downloads of one window's pages, on their way from the engine to the download list.
// Main thread.
class download_gate {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  // Passes downloads on to `save`; asks about a burst with a multiple_downloads request through
  // `ask` (the window's permission prompts), which may answer it at once; reads the time from
  // `now`.
  download_gate(std::function<void(std::unique_ptr<permission_request>)> ask,
                std::function<void(std::unique_ptr<engine_download>)> save,
                clock now = &std::chrono::steady_clock::now);
  // Downloads still waiting are dropped, which cancels them.
  ~download_gate();
  download_gate(const download_gate&) = delete;
  download_gate& operator=(const download_gate&) = delete;

  void add(std::unique_ptr<engine_download> download);
  // The view shows another page: what waits is cancelled, and the new page's next download is
  // its first.
  void page_changed();

 private:
  class burst_request;
  struct waiting;

  // The answer for `burst` came: its downloads are saved, or dropped.
  void settle(const waiting& burst, bool allow);

  std::function<void(std::unique_ptr<permission_request>)> ask_;
  std::function<void(std::unique_ptr<engine_download>)> save_;
  clock now_;
  std::optional<std::chrono::steady_clock::time_point> last_;  // the page's previous download
  // Bursts waiting for their answer, by the origin of the page that started them.
  std::map<std::string, std::shared_ptr<waiting>> waiting_;
};

}  // namespace tarvisk::framework
