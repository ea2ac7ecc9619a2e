#include "framework/load_recovery.h"

#include "framework/retry_schedule.h"

namespace tarvisk::framework {

load_recovery::load_recovery(std::function<engine_view*()> current_view, std::string opened_url,
                             clock now)
    : current_view_(std::move(current_view)),
      opened_url_(std::move(opened_url)),
      now_(std::move(now)),
      language_(user_text_language()),
      network_(platform::watch_network([this](bool available) { on_network_changed(available); })) {}

load_recovery::~load_recovery() {
  network_.reset();
  stop_timer();
}

void load_recovery::load_failed(const std::string& uri, load_failure failure) {
  engine_view* view = current_view_();
  if (!view) return;
  if (showing_ && uri == failed_uri_ && failure == failure_) {
    // Tried again and failed alike: the page on screen still says what is wrong.
    schedule();
    return;
  }
  showing_ = true;
  failed_uri_ = uri;
  failure_ = failure;
  attempt_ = 0;
  // An engine with error pages of its own shows its page already; the retries are ours either way.
  if (engine_error_pages* pages = view->error_pages())
    pages->show_error_page(error_page_html(failure, language_, uri), uri);
  schedule();
}

void load_recovery::load_committed(bool error_page) {
  committed_ = true;
  if (error_page) return;
  showing_ = false;
  stop_timer();
}

void load_recovery::renderer_failed(const std::string& uri) {
  engine_view* view = current_view_();
  if (!view) return;
  const auto now = now_();
  crashes_.push_back(now);
  while (!crashes_.empty() && now - crashes_.front() > kCrashWindow) crashes_.pop_front();
  if (static_cast<int>(crashes_.size()) <= kMaxCrashReloads) {
    if (!committed_ && !opened_url_.empty())
      view->load_uri(opened_url_);
    else
      view->reload(false);
    return;
  }
  // It keeps failing: the error page, with Reload, instead of a crash loop.
  crashes_.clear();
  load_failed(uri, load_failure::renderer_failed);
}

void load_recovery::schedule() {
  stop_timer();
  if (!showing_ || !retries_by_itself(failure_)) return;
  auto delay = retry_delay(attempt_++);
  timer_ = platform::start_timer(delay, [this] { retry(); });
}

void load_recovery::stop_timer() {
  timer_.reset();
}

void load_recovery::retry() {
  stop_timer();
  if (engine_view* view = current_view_()) view->reload(false);
}

void load_recovery::on_network_changed(bool available) {
  // The user's own certificate is the user's to choose again, never a network's to heal.
  if (!available || !showing_ || failure_ == load_failure::renderer_failed ||
      failure_ == load_failure::certificate_required ||
      failure_ == load_failure::certificate_refused)
    return;
  // A new network may heal any failure of the connection, a certificate one included (a
  // captive portal's), so try now and start the pauses afresh.
  attempt_ = 0;
  retry();
}

}  // namespace tarvisk::framework
