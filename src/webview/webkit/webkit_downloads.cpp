// Downloads: a download, once its name is known, goes to the host of the view that started it.
#include "webkit_downloads.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"
#include "webkit_view.h"

namespace tarvisk::webkit {
namespace {

using platform::gtk::gobject_ptr;

framework::download_failure download_failure_of(const GError* error) {
  if (!error || error->domain != WEBKIT_DOWNLOAD_ERROR) return framework::download_failure::other;
  switch (error->code) {
    case WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER: return framework::download_failure::cancelled;
    case WEBKIT_DOWNLOAD_ERROR_NETWORK: return framework::download_failure::network;
    case WEBKIT_DOWNLOAD_ERROR_DESTINATION: return framework::download_failure::destination;
    default: return framework::download_failure::other;
  }
}

// A download whose name is known, held by the host. Its signals reach the observer from
// save_to on, until it ends or this object goes; until save_to the engine holds it unwritten.
class webkit_download final : public framework::engine_download {
 public:
  // With `early_failure`, a download that failed before its response came: it reports that
  // failure once saved.
  webkit_download(WebKitDownload* download, std::string suggested, std::string initiator,
                  std::optional<framework::download_failure> early_failure = std::nullopt)
      : download_(WEBKIT_DOWNLOAD(g_object_ref(download))), suggested_(std::move(suggested)),
        initiator_(std::move(initiator)), early_failure_(early_failure),
        ended_(early_failure.has_value()) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    url_ = uri ? uri : "";
    // Watched from now: a download that fails while the host holds it reports that once saved.
    if (!ended_) g_signal_connect(download_.get(), "failed", G_CALLBACK(on_failed), this);
  }
  ~webkit_download() override {
    g_signal_handlers_disconnect_by_data(download_.get(), this);
    if (!ended_) webkit_download_cancel(download_.get());
  }

  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return suggested_; }
  const std::string& initiator() const override { return initiator_; }

  void save_to(const std::string& path, framework::download_observer& observer) override {
    if (observer_) return;
    if (early_failure_) {
      observer_ = &observer;
      observer.on_download_failed(*early_failure_, "");
      return;
    }
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return;
    observer_ = &observer;
    g_signal_connect(download_.get(), "received-data", G_CALLBACK(on_received_data), this);
    g_signal_connect(download_.get(), "finished", G_CALLBACK(on_finished), this);
    webkit_download_set_destination(download_.get(), uri);
  }

  void cancel() override {
    if (!ended_) webkit_download_cancel(download_.get());
  }

 private:
  static void on_received_data(WebKitDownload* download, guint64, gpointer data) noexcept {
    auto* self = static_cast<webkit_download*>(data);
    std::optional<std::uint64_t> total;
    if (WebKitURIResponse* response = webkit_download_get_response(download))
      if (guint64 length = webkit_uri_response_get_content_length(response)) total = length;
    self->observer_->on_download_progress(webkit_download_get_received_data_length(download),
                                          total);
  }
  // The observer may drop this object: nothing of it is touched after the call.
  static void on_failed(WebKitDownload*, GError* error, gpointer data) noexcept {
    auto* self = static_cast<webkit_download*>(data);
    if (self->ended_) return;
    self->ended_ = true;
    if (!self->observer_) {
      self->early_failure_ = download_failure_of(error);
      return;
    }
    self->observer_->on_download_failed(download_failure_of(error),
                                        error ? error->message : "");
  }
  static void on_finished(WebKitDownload*, gpointer data) noexcept {
    auto* self = static_cast<webkit_download*>(data);
    // Also emitted after a failure, which was reported already.
    if (self->ended_) return;
    self->ended_ = true;
    self->observer_->on_download_finished();
  }

  gobject_ptr<WebKitDownload> download_;
  std::string url_;
  std::string suggested_;
  std::string initiator_;
  std::optional<framework::download_failure> early_failure_;
  framework::download_observer* observer_ = nullptr;
  bool ended_ = false;
};

// The name is known once the response came: the view that started the download decides then.
void on_failed_before_response(WebKitDownload* download, GError* error, gpointer) noexcept;

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) noexcept;

// The page that started `download`: the document its view shows, or "" when the host started
// it. A view that has shown no document yet shows an empty one.
std::string initiator_of(WebKitDownload* download, const webkit_view& owner) {
  if (g_object_get_data(G_OBJECT(download), kStartedByHost)) return "";
  return owner.committed_uri().empty() ? "about:blank" : owner.committed_uri();
}

// Whichever comes first of a name and a failure ends the wait for the other.
void stop_watching_start(WebKitDownload* download) {
  g_signal_handlers_disconnect_by_func(download, reinterpret_cast<gpointer>(&on_decide_destination),
                                       nullptr);
  g_signal_handlers_disconnect_by_func(
      download, reinterpret_cast<gpointer>(&on_failed_before_response), nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) noexcept {
  stop_watching_start(download);
  webkit_view* owner = webkit_view::of(webkit_download_get_web_view(download));
  if (!owner) {
    // No window of ours to show it in: nobody would see the file arrive.
    webkit_download_cancel(download);
    return TRUE;
  }
  try {
    // The host saves it now or later (the engine waits for a destination meanwhile), or drops
    // it, which cancels it.
    owner->client().on_download(std::make_unique<webkit_download>(
        download, suggested ? suggested : "", initiator_of(download, *owner)));
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

// A download whose server could not be reached (a retry while it is down, say) fails before it
// has a name; its view still shows it, named after its address, so the user sees why.
void on_failed_before_response(WebKitDownload* download, GError* error, gpointer) noexcept {
  stop_watching_start(download);
  webkit_view* owner = webkit_view::of(webkit_download_get_web_view(download));
  framework::download_failure failure = download_failure_of(error);
  if (!owner || failure == framework::download_failure::cancelled) return;
  try {
    std::string name;
    WebKitURIRequest* request = webkit_download_get_request(download);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) {
      if (g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
        g_autofree char* base = g_path_get_basename(g_uri_get_path(parsed));
        g_autofree char* unescaped = g_uri_unescape_string(base, nullptr);
        name = unescaped ? unescaped : base;
      }
    }
    owner->client().on_download(std::make_unique<webkit_download>(
        download, name, initiator_of(download, *owner), failure));
  } catch (...) {
  }
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed_before_response), nullptr);
}

}  // namespace tarvisk::webkit
