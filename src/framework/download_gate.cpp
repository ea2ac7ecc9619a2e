#include "framework/download_gate.h"

#include <utility>
#include <vector>

#include "context/origin.h"

namespace tarvisk::framework {

// A burst's downloads, held unsaved until its answer comes.
struct download_gate::waiting {
  download_gate* gate;
  std::vector<std::unique_ptr<engine_download>> downloads;
};

// The question a burst asks. It may outlive the burst (a page or window that went), and then
// its answer changes nothing.
class download_gate::burst_request final : public permission_request {
 public:
  burst_request(std::string requester, std::weak_ptr<waiting> burst)
      : requester_(std::move(requester)), burst_(std::move(burst)) {}
  // Unanswered is blocked, as for an engine's request.
  ~burst_request() override { answer(false); }

  permission_kind kind() const override { return permission_kind::multiple_downloads; }
  const std::string& requester() const override { return requester_; }
  void answer(bool allow) override {
    std::shared_ptr<waiting> burst = burst_.lock();
    burst_.reset();
    if (burst) burst->gate->settle(*burst, allow);
  }

 private:
  std::string requester_;
  std::weak_ptr<waiting> burst_;
};

download_gate::download_gate(std::function<void(std::unique_ptr<permission_request>)> ask,
                             std::function<void(std::unique_ptr<engine_download>)> save,
                             clock now)
    : ask_(std::move(ask)), save_(std::move(save)), now_(std::move(now)) {}

download_gate::~download_gate() = default;

void download_gate::add(std::unique_ptr<engine_download> download) {
  if (!download) return;
  const std::string page = download->initiator();
  if (page.empty()) return save_(std::move(download));
  const auto now = now_();
  // While a burst asks, the page's downloads belong to it however long the person takes.
  const bool burst = !waiting_.empty() || (last_ && now - *last_ < kDownloadBurstGap);
  last_ = now;
  if (!burst) return save_(std::move(download));
  // Asked and remembered by origin, as the prompts are; a page without one is refused there.
  const std::optional<context::origin> origin = context::origin_of(page);
  const std::string key = origin ? context::origin_text(*origin) : page;
  if (auto found = waiting_.find(key); found != waiting_.end()) {
    found->second->downloads.push_back(std::move(download));
    return;
  }
  auto held = std::make_shared<waiting>();
  held->gate = this;
  held->downloads.push_back(std::move(download));
  waiting_.emplace(key, held);
  // A remembered answer comes before this returns.
  ask_(std::make_unique<burst_request>(page, held));
}

void download_gate::page_changed() {
  last_.reset();
  waiting_.clear();
}

void download_gate::settle(const waiting& burst, bool allow) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->second.get() != &burst) continue;
    std::shared_ptr<waiting> held = std::move(it->second);
    waiting_.erase(it);
    // Downloads that queued behind the held ones for a connection come only now: they are
    // still the burst's, and have its answer.
    last_ = now_();
    // Blocked ones go with `held`, unsaved: the engine wrote nothing of them.
    if (allow)
      for (auto& download : held->downloads) save_(std::move(download));
    return;
  }
}

}  // namespace tarvisk::framework
