#include "framework/load_recovery.h"

#include "framework/retry_schedule.h"

namespace tarvisk::framework {

load_recovery::load_recovery(std::function<engine_view*()> current_view)
    : current_view_(std::move(current_view)),
      language_(user_text_language()),
      monitor_(g_network_monitor_get_default()) {
  g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

load_recovery::~load_recovery() {
  g_signal_handlers_disconnect_by_data(monitor_, this);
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
  view->show_error_page(error_page_html(failure, language_, uri), uri);
  schedule();
}

void load_recovery::load_committed(bool error_page) {
  if (error_page) return;
  showing_ = false;
  stop_timer();
}

void load_recovery::schedule() {
  stop_timer();
  if (!showing_ || !retries_by_itself(failure_)) return;
  auto delay = retry_delay(attempt_++);
  timer_ = g_timeout_add_seconds(static_cast<guint>(delay.count()), on_timer, this);
}

void load_recovery::stop_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

void load_recovery::retry() {
  stop_timer();
  if (engine_view* view = current_view_()) view->reload(false);
}

gboolean load_recovery::on_timer(gpointer data) noexcept {
  auto* self = static_cast<load_recovery*>(data);
  self->timer_ = 0;
  self->retry();
  return G_SOURCE_REMOVE;
}

void load_recovery::on_network_changed(GNetworkMonitor*, gboolean available,
                                       gpointer data) noexcept {
  auto* self = static_cast<load_recovery*>(data);
  if (!available || !self->showing_ || self->failure_ == load_failure::renderer_failed) return;
  // A new network may heal any failure of the connection, a certificate one included (a
  // captive portal's), so try now and start the pauses afresh.
  self->attempt_ = 0;
  self->retry();
}

}  // namespace tarvisk::framework
