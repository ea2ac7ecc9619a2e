// The WebKitGTK engine: everything that touches WebKit lives in this module.
#include <dlfcn.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"
#include "webview/engine_loader.h"
#include "webview/environment.h"
#include "bridge_messages.h"
#include "network_error.h"
#include "webkit_certificate_request.h"

namespace tarvisk::webkit {
namespace {

using framework::drag_event;
using framework::engine_view_client;
using framework::kMaxHeldCalls;
using framework::plain_text_response;
using framework::view_setup;
using framework::view_ready;
using framework::scheme_request;
using framework::scheme_response;

// Find on page counts up to this many matches.
constexpr guint kMaxFindMatches = 1000;
// The web process's memory limit for the engine's memory pressure handler, and how often it
// looks; see create_environment.
constexpr guint kWebProcessMemoryLimitMiB = 320;
constexpr double kMemoryPollSeconds = 10;
// The world of the shell's own scripts in a page, apart from the page's scripts.
constexpr const char kShellWorld[] = "tarvisk-shell";

using platform::gtk::gobject_ptr;

class webkit_view;

// Marks a WebKitWebView with the webkit_view that wraps it, so a scheme request finds its client.
GQuark view_quark() {
  static const GQuark quark = g_quark_from_static_string("tarvisk-view");
  return quark;
}

// Sends `response` as the answer to `request`: status, Content-Type, the other headers, body.
// Every custom scheme's handler ends here.
void finish_request(WebKitURISchemeRequest* request, const scheme_response& response) {
  GBytes* body = g_bytes_new(response.body.data(), response.body.size());
  gobject_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  gobject_ptr<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The engine does not copy the response's content type into its headers, where a page's
  // fetch() reads it.
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  }
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// Reads what a page sent to one of the custom schemes. The engine hands the body over in
// memory, so reading it does not block. Fails when the body cannot be read.
bool read_scheme_request(WebKitURISchemeRequest* request, scheme_request& read) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  read.scheme = scheme ? scheme : "";
  read.uri = uri ? uri : "";
  read.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      read.headers.emplace_back(name, value ? value : "");
  }
  gobject_ptr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return true;
  char chunk[16384];
  for (;;) {
    const gssize got = g_input_stream_read(body.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (got < 0) return false;
    if (got == 0) return true;
    read.body.insert(read.body.end(), chunk, chunk + got);
  }
}

// One handler for every custom scheme: the view that asked answers through its client.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept;

// Engine workaround (WebKitGTK 2.50 on GTK 3): each web view makes a GtkTextView to translate key
// bindings and makes itself that text view's parent, but never unparents it. The parent's
// reference then keeps the text view, with its buffer, layout and style, alive after the web view
// is gone: about 20 kB of the UI process per pop-up opened and closed. We note the text views a
// web view's construction makes, and unparent those still attached when the view goes; WebKit's
// own reference then frees them with the view. It can go once `scripts/soak` shows no growth
// without it on a newer WebKitGTK.
const char* editing_command_name(framework::editing_command command) {
  switch (command) {
    case framework::editing_command::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case framework::editing_command::redo: return WEBKIT_EDITING_COMMAND_REDO;
    case framework::editing_command::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case framework::editing_command::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case framework::editing_command::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case framework::editing_command::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  }
  return WEBKIT_EDITING_COMMAND_SELECT_ALL;
}

class key_binding_views {
 public:
  // Collects the text views constructed while `make` runs. Main thread only.
  template <typename Make>
  static WebKitWebView* collect(Make make, std::vector<GtkWidget*>& found) {
    install();
    collecting_ = &found;
    WebKitWebView* view = make();
    collecting_ = nullptr;
    return view;
  }

  // Watches the text views found, which WebKit may free itself: an entry becomes nullptr then.
  // `found` must not change size until release.
  static void watch(std::vector<GtkWidget*>& found) {
    for (GtkWidget*& text_view : found)
      g_object_add_weak_pointer(G_OBJECT(text_view), reinterpret_cast<gpointer*>(&text_view));
  }

  // Unparents the text views that `view` still holds.
  static void release(WebKitWebView* view, std::vector<GtkWidget*>& found) {
    for (GtkWidget*& text_view : found) {
      if (!text_view) continue;
      GtkWidget* widget = text_view;
      g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&text_view));
      // Only while WebKit holds a reference of its own, which then frees the text view.
      if (gtk_widget_get_parent(widget) == GTK_WIDGET(view) && G_OBJECT(widget)->ref_count >= 2)
        gtk_widget_unparent(widget);
    }
  }

 private:
  static void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto* klass = G_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_TEXT_VIEW));
    constructed_ = klass->constructed;
    klass->constructed = [](GObject* object) {
      if (constructed_) constructed_(object);
      if (collecting_ && G_OBJECT_TYPE(object) == GTK_TYPE_TEXT_VIEW)
        collecting_->push_back(GTK_WIDGET(object));
    };
  }

  static inline void (*constructed_)(GObject*) = nullptr;
  static inline std::vector<GtkWidget*>* collecting_ = nullptr;
};

framework::permission_kind permission_kind_of(WebKitPermissionRequest* request) {
  using framework::permission_kind;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return permission_kind::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return permission_kind::geolocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media))
      return permission_kind::screen_capture;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return permission_kind::camera_and_microphone;
    if (video) return permission_kind::camera;
    if (audio) return permission_kind::microphone;
    return permission_kind::other;
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return permission_kind::clipboard_read;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return permission_kind::pointer_lock;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return permission_kind::device_list;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
    return permission_kind::storage_access;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
    return permission_kind::protected_media;
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request))
    return permission_kind::media_plugins;
  return permission_kind::other;
}

// A page's permission request, held by the host until it answers; unanswered, it is denied.
class webkit_permission final : public framework::permission_request {
 public:
  webkit_permission(WebKitPermissionRequest* request, std::string requester)
      : request_(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))),
        kind_(permission_kind_of(request)), requester_(std::move(requester)) {}
  ~webkit_permission() override { answer(false); }

  framework::permission_kind kind() const override { return kind_; }
  const std::string& requester() const override { return requester_; }
  void answer(bool allow) override {
    if (!request_) return;
    if (allow)
      webkit_permission_request_allow(request_.get());
    else
      webkit_permission_request_deny(request_.get());
    request_.reset();
  }

 private:
  gobject_ptr<WebKitPermissionRequest> request_;  // until answered
  framework::permission_kind kind_;
  std::string requester_;
};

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

// Every download of the process starts here; the view that started it decides where it goes.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept;

// Marks a download that the host started (engine_view::download), which no page asked for.
constexpr char kStartedByHost[] = "tarvisk-started-by-host";

// What every view of the process shares: the web context, data manager and settings.
struct shared_context {
  gobject_ptr<WebKitWebContext> context;
  gobject_ptr<WebKitSettings> settings;
  gobject_ptr<WebKitUserContentManager> content;
  std::function<scheme_response(const scheme_request&)> answer_without_view;
};

class webkit_view;
// Makes a view of `env`; with `related`, one that shares the opener's web process, settings
// and data and can become its page's opened window.
result<std::unique_ptr<webkit_view>> make_view(shared_context& env, WebKitWebView* related,
                                               const view_setup& labels,
                                               engine_view_client& client);

// A page's notification, shown by the shell through the desktop's notification service. The
// engine's own path needs its connection to the service set up first, and a notification shown
// before that was lost now and then; a call on the session bus of our own always goes out.
namespace desktop_notifications {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
GDBusConnection* session_bus() {
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// The page closed its notification: the desktop's goes too.
void on_closed(WebKitNotification* notification, gpointer) noexcept {
  const guint id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(notification), "tarvisk-id"));
  if (id == 0 || !session_bus()) return;
  g_dbus_connection_call(session_bus(), kService, kPath, kService, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) noexcept {
  gobject_ptr<WebKitNotification> notification(static_cast<WebKitNotification*>(data));
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;  // no notification service: nothing shows, as with the engine's own
  guint id = 0;
  g_variant_get(reply, "(u)", &id);
  g_object_set_data(G_OBJECT(notification.get()), "tarvisk-id", GUINT_TO_POINTER(id));
  g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), nullptr);
}

gboolean on_show(WebKitWebView*, WebKitNotification* notification, gpointer) noexcept {
  if (!session_bus()) return FALSE;  // the engine tries its own way
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  const char* app = g_get_application_name();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(
      session_bus(), kService, kPath, kService, "Notify",
      g_variant_new("(susssasa{sv}i)", app ? app : "", 0u, "", title ? title : "",
                    body ? body : "", nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown,
      g_object_ref(notification));
  return TRUE;
}

}  // namespace desktop_notifications

class webkit_view final : public framework::engine_view {
 public:
  webkit_view(shared_context& env, WebKitWebView* view, engine_view_client& client,
              std::vector<GtkWidget*> key_binding_views)
      : env_(env), view_(view), client_(client),
        key_binding_views_(std::move(key_binding_views)) {
    key_binding_views::watch(key_binding_views_);
    g_object_ref_sink(view_);
    g_object_set_qdata(G_OBJECT(view_), view_quark(), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "authenticate", G_CALLBACK(on_authenticate), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
    g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
    g_signal_connect(view_, "show-notification", G_CALLBACK(desktop_notifications::on_show),
                     nullptr);
    connect_drag_handlers();
    connect_load_handlers();
  }

  ~webkit_view() override {
    forget_question();
    for (GObject* held : held_) release_held(held);
    g_cancellable_cancel(cancellable_.get());
    if (error_page_source_) g_source_remove(error_page_source_);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_set_qdata(G_OBJECT(view_), view_quark(), nullptr);
    // Every way a view goes, its page's own window.close() included: the signal emission that
    // may still be running holds its own reference on the view, so it is freed once that returns.
    key_binding_views::release(view_, key_binding_views_);
    if (leave_source_) g_source_remove(leave_source_);
    gtk_target_list_unref(uri_targets_);
    g_object_unref(view_);
  }

  // The webkit_view of `view`, or nullptr once it is gone.
  static webkit_view* of(WebKitWebView* view) {
    return view ? static_cast<webkit_view*>(g_object_get_qdata(G_OBJECT(view), view_quark()))
                : nullptr;
  }

  // Tells the view's pages their labels; the web process queues it until the page exists.
  void send_labels(const framework::view_setup& labels) {
    WebKitUserMessage* message = webkit_user_message_new(
        bridge::kLabelsMessage,
        g_variant_new("(ss)", labels.window.c_str(), labels.webview.c_str()));
    webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
  }

  // The platform under GTK hosts the GtkWidget that the handle carries.
  platform::native_view view_handle() override { return {GTK_WIDGET(view_)}; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load_uri(const std::string& uri) override { webkit_web_view_load_uri(view_, uri.c_str()); }
  double zoom_level() const override { return webkit_web_view_get_zoom_level(view_); }
  void set_zoom_level(double level) override { webkit_web_view_set_zoom_level(view_, level); }
  void run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  void run_editing_command(framework::editing_command command) override {
    webkit_web_view_execute_editing_command(view_, editing_command_name(command));
  }

  engine_view_client& client() { return client_; }
  // The address of the document the view shows; "" before its first.
  const std::string& committed_uri() const { return committed_uri_; }
  // While it lives; a request of this view's page that outlives it answers nothing.
  std::weak_ptr<bool> alive() const { return alive_; }

  // A call without an answer stays pending in its page; the oldest goes when too many wait.
  void hold(GObject* object) {
    held_.push_back(g_object_ref(object));
    if (held_.size() > kMaxHeldCalls) {
      release_held(held_.front());
      held_.pop_front();
    }
  }

  void reload(bool bypass_cache) override {
    if (bypass_cache)
      webkit_web_view_reload_bypass_cache(view_);
    else
      webkit_web_view_reload(view_);
  }
  void go_back() override { webkit_web_view_go_back(view_); }
  void go_forward() override { webkit_web_view_go_forward(view_); }

  void show_error_page(const std::string& html, const std::string& failed_uri) override {
    // Alternate content for the failed address: the engine keeps that address as the page's,
    // so reload and history go to it, and the page takes the failed load's place in the
    // history. Loaded once the failure is handled: started from inside the failure of a
    // reload, the engine drops it and the old page stays.
    error_page_html_ = html;
    error_page_uri_ = failed_uri;
    if (error_page_source_) return;
    error_page_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<webkit_view*>(data);
          self->error_page_source_ = 0;
          self->error_page_pending_ = true;
          webkit_web_view_load_alternate_html(self->view_, self->error_page_html_.c_str(),
                                              self->error_page_uri_.c_str(),
                                              self->error_page_uri_.c_str());
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void find(const std::string& text, framework::find_direction direction) override {
    WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
    bool backward = direction == framework::find_direction::backward;
    if (text == find_text_) {
      if (backward)
        webkit_find_controller_search_previous(finder);
      else
        webkit_find_controller_search_next(finder);
      return;
    }
    find_text_ = text;
    guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (backward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    webkit_find_controller_search(finder, text.c_str(), options, kMaxFindMatches);
    webkit_find_controller_count_matches(finder, text.c_str(),
                                         WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, kMaxFindMatches);
  }

  void find_finish() override {
    find_text_.clear();
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
  }

  void selected_text(std::function<void(std::string)> done) override {
    // Read in a world of the shell's own, where the page's scripts cannot change the answer.
    auto* callback = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, "String(getSelection())", -1, kShellWorld, nullptr, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::string)>> done(
              static_cast<std::function<void(std::string)>*>(data));
          g_autoptr(GError) error = nullptr;
          gobject_ptr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(source), result, &error));
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          std::string text;
          if (value && jsc_value_is_string(value.get())) {
            g_autofree char* utf8 = jsc_value_to_string(value.get());
            text = utf8 ? utf8 : "";
          }
          (*done)(text);
        },
        callback);
  }

  void download(const std::string& uri) override {
    // The download reaches on_download through the context's download-started, like any other.
    // Marked before the host hears of it: its response comes later, from the loop.
    gobject_ptr<WebKitDownload> started(webkit_web_view_download_uri(view_, uri.c_str()));
    if (started) g_object_set_data(G_OBJECT(started.get()), kStartedByHost, GINT_TO_POINTER(1));
  }

  bool try_close() override {
    webkit_web_view_try_close(view_);
    return true;
  }

  void print() override {
    gobject_ptr<WebKitPrintOperation> operation(webkit_print_operation_new(view_));
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    webkit_print_operation_run_dialog(
        operation.get(), gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  }

 private:
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action,
                              gpointer data) noexcept;

  static void on_ready_to_show(WebKitWebView* view, gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    GdkRectangle rect{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &rect);
    framework::requested_geometry geometry;
    // The engine reports a request that names no position as (0, 0).
    geometry.has_position = rect.x != 0 || rect.y != 0;
    geometry.x = rect.x;
    geometry.y = rect.y;
    geometry.has_size = rect.width > 0 && rect.height > 0;
    geometry.width = rect.width;
    geometry.height = rect.height;
    self->client_.on_ready_to_show(geometry);
  }

  // Every request goes to the host: the engine's default would deny it, unasked.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    try {
      // The engine names no requesting frame: the page's address stands for it, except where
      // the request names the site that asks. The committed document's, never the address of a
      // page still loading in its place: only a committed document can ask.
      std::string requester = self->committed_uri_;
      if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(
            WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
        requester = std::string("https://") + (domain ? domain : "");
      }
      self->client_.on_permission_request(
          std::make_unique<webkit_permission>(request, std::move(requester)));
    } catch (...) {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // A navigation that the host refuses, in any frame, never starts, and a frame's response from
  // an address it refuses (one a redirect led to, say) is not shown. A navigation the host turns
  // into a request for a new window starts nowhere; the request follows. Everything else takes
  // the engine's own course.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    try {
      if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(
            WEBKIT_RESPONSE_POLICY_DECISION(decision));
        const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
        if (!uri || self->client_.allows_navigation(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (!uri) return FALSE;
      framework::navigation_action asked;
      asked.uri = uri;
      asked.requester = self->committed_uri_;
      asked.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      asked.link_click = webkit_navigation_action_get_navigation_type(action) ==
                         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      asked.button = webkit_navigation_action_get_mouse_button(action);
      const guint held = webkit_navigation_action_get_modifiers(action);
      asked.held.ctrl = held & GDK_CONTROL_MASK;
      asked.held.shift = held & GDK_SHIFT_MASK;
      asked.held.alt = held & GDK_MOD1_MASK;
      asked.held.other = held & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
      switch (self->client_.decide_navigation(asked)) {
        case framework::navigation_decision::allow:
          return FALSE;
        case framework::navigation_decision::new_window:
          self->request_window(uri);
          break;
        case framework::navigation_decision::refuse:
          break;
      }
    } catch (...) {
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Asks for `uri` as a new window the way a page's window.open without an opener does, so the
  // request takes the road of every other one (the create signal, the host's handler). Run in
  // the shell's own world, where no script of the page can replace window.open.
  void request_window(const char* uri) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "url", "s", uri);
    webkit_web_view_call_async_javascript_function(
        view_, "window.open(url, '_blank', 'noopener')", -1, g_variant_dict_end(&arguments),
        kShellWorld, nullptr, nullptr, nullptr, nullptr);
  }

  // A server's request for the user's certificate, or a token's PIN, is the host's to answer;
  // logins (Basic, Digest, NTLM) stay with the engine's own dialog.
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                  gpointer data) noexcept {
    if (!webkit_certificate_request::handles(request)) return FALSE;
    auto* self = static_cast<webkit_view*>(data);
    try {
      self->client_.on_certificate_request(std::make_unique<webkit_certificate_request>(request));
    } catch (...) {
      // A request let go unanswered gives the server no certificate.
    }
    return TRUE;
  }

  // The engine shows its own question before a page with unsaved input goes; the host hears
  // when the question shows and when it is answered, which is when the engine's dialog goes.
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                   gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      return FALSE;
    std::vector<GtkWidget*> before = self->internal_children();
    gboolean handled = WEBKIT_WEB_VIEW_GET_CLASS(view)->script_dialog(view, dialog);
    self->forget_question();
    for (GtkWidget* child : self->internal_children()) {
      if (std::find(before.begin(), before.end(), child) != before.end()) continue;
      self->question_ = child;
      g_object_add_weak_pointer(G_OBJECT(child), reinterpret_cast<gpointer*>(&self->question_));
      g_signal_connect(child, "destroy", G_CALLBACK(on_question_gone), self);
      break;
    }
    self->client_.on_leave_question(true);
    // Without a widget of its own to watch the answer is taken as given at once.
    if (!self->question_) self->client_.on_leave_question(false);
    return handled;
  }

  static void on_question_gone(GtkWidget*, gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    self->forget_question();
    self->client_.on_leave_question(false);
  }

  void forget_question() {
    if (!question_) return;
    g_signal_handlers_disconnect_by_data(question_, this);
    g_object_remove_weak_pointer(G_OBJECT(question_), reinterpret_cast<gpointer*>(&question_));
    question_ = nullptr;
  }

  // The view's children, the engine's own dialogs included.
  std::vector<GtkWidget*> internal_children() const {
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(view_),
        [](GtkWidget* child, gpointer list) {
          static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
        },
        &children);
    return children;
  }

  // The engine makes its window fullscreen itself; the host hides what it shows around the page.
  static gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) noexcept {
    static_cast<webkit_view*>(data)->client_.on_fullscreen(true);
    return FALSE;
  }
  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) noexcept {
    static_cast<webkit_view*>(data)->client_.on_fullscreen(false);
    return FALSE;
  }

  static void on_close(WebKitWebView*, gpointer data) noexcept {
    static_cast<webkit_view*>(data)->client_.on_close_request();
  }

  static void release_held(GObject* object) {
    if (WEBKIT_IS_URI_SCHEME_REQUEST(object)) {
      GError* gone = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no answer");
      webkit_uri_scheme_request_finish_error(WEBKIT_URI_SCHEME_REQUEST(object), gone);
      g_error_free(gone);
    }
    g_object_unref(object);
  }

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                  gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kCallMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return FALSE;
    const char* text = nullptr;
    const char* address = nullptr;
    g_variant_get(params, "(&s&s)", &text, &address);
    std::optional<framework::channel_reply> reply =
        self->client_.on_channel_message(text, address);
    if (!reply) {
      self->hold(G_OBJECT(message));
      return TRUE;
    }
    const char* kind = reply->type == framework::channel_reply::kind::answer
                           ? bridge::kReplyAnswer
                           : bridge::kReplyConsole;
    webkit_user_message_send_reply(
        message, webkit_user_message_new(bridge::kReplyMessage,
                                         g_variant_new("(ss)", kind, reply->text.c_str())));
    return TRUE;
  }

  // The engine leaves a dead renderer's last frame on screen; what to do about it is the host's.
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer data) noexcept {
    // A page closed on purpose by its owner is not a failure.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* current = webkit_web_view_get_uri(view);
    static_cast<webkit_view*>(data)->client_.on_renderer_failed(current ? current : "");
  }

  // Failed main-frame loads go to the host, which shows its own page; the engine's one-line
  // text page never shows.
  void connect_load_handlers() {
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
    g_signal_connect(finder, "counted-matches", G_CALLBACK(on_counted_matches), this);
    g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(on_failed_to_find), this);
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    // Not failures: a load replaced by another one, or turned into a download.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return TRUE;
    framework::load_failure failure =
        error ? classify_network_error(g_quark_to_string(error->domain), error->code)
              : framework::load_failure::other;
    self->client_.on_load_failed(uri ? uri : "", failure);
    return TRUE;
  }

  // The certificate is never accepted: the load stays failed, and says why.
  static gboolean on_load_failed_with_tls(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                          GTlsCertificateFlags, gpointer data) noexcept {
    static_cast<webkit_view*>(data)->client_.on_load_failed(uri ? uri : "",
                                                            framework::load_failure::tls);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* committed = webkit_web_view_get_uri(self->view_);
    self->committed_uri_ = committed ? committed : "";
    bool error_page = self->error_page_pending_;
    self->error_page_pending_ = false;
    self->find_text_.clear();
    self->client_.on_page_committed();
    self->client_.on_load_committed(error_page);
  }

  static void on_counted_matches(WebKitFindController*, guint matches, gpointer data) noexcept {
    static_cast<webkit_view*>(data)->client_.on_find_result(matches);
  }

  static void on_failed_to_find(WebKitFindController*, gpointer data) noexcept {
    static_cast<webkit_view*>(data)->client_.on_find_result(0);
  }

  // Drags are the shell's: files are reported to the host, and the page sees no drag at all.
  void connect_drag_handlers() {
    uri_targets_ = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(uri_targets_, 0);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  }

  struct drag_state {
    GdkDragContext* context = nullptr;  // the drag in progress, not owned
    bool has_files = false;
    bool entered = false;
    bool dropping = false;
    std::vector<std::string> paths;
    double x = 0;
    double y = 0;
  };

  void report(drag_event::kind kind) {
    drag_event event;
    event.type = kind;
    event.x = drag_.x;
    event.y = drag_.y;
    if (kind == drag_event::kind::enter || kind == drag_event::kind::drop) event.paths = drag_.paths;
    client_.on_drag(event);
  }

  void start_drag(GdkDragContext* context) {
    if (leave_source_) {
      g_source_remove(leave_source_);
      leave_source_ = 0;
      if (drag_.entered && drag_.context != context) report(drag_event::kind::leave);
    }
    if (drag_.context == context) return;
    drag_ = {};
    drag_.context = context;
    GdkAtom target = gtk_drag_dest_find_target(GTK_WIDGET(view_), context, uri_targets_);
    drag_.has_files = target != GDK_NONE;
    if (drag_.has_files) gtk_drag_get_data(GTK_WIDGET(view_), context, target, GDK_CURRENT_TIME);
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    self->start_drag(context);
    self->drag_.x = x;
    self->drag_.y = y;
    if (self->drag_.entered) self->report(drag_event::kind::over);
    gdk_drag_status(context, self->drag_.entered ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0),
                    time);
    return TRUE;
  }

  // The toolkit sends "leave" before "drop" as well, so whether the drag really left is only
  // known once the current events are handled.
  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (self->leave_source_) return;
    self->leave_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<webkit_view*>(data);
          self->leave_source_ = 0;
          if (self->drag_.entered && !self->drag_.dropping) self->report(drag_event::kind::leave);
          if (!self->drag_.dropping) self->drag_ = {};
          return G_SOURCE_REMOVE;
        },
        self);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    if (self->leave_source_) {
      g_source_remove(self->leave_source_);
      self->leave_source_ = 0;
    }
    if (self->drag_.context != context || !self->drag_.has_files) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      self->drag_ = {};
      return TRUE;
    }
    self->drag_.x = x;
    self->drag_.y = y;
    self->drag_.dropping = true;
    GdkAtom target = gtk_drag_dest_find_target(widget, context, self->uri_targets_);
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* selection, guint, guint time,
                                    gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (self->drag_.context != context) return;
    std::vector<std::string> paths;
    g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
    for (char** uri = uris; uri && *uri; ++uri) {
      g_autofree char* path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (path) paths.emplace_back(path);
    }
    if (self->drag_.dropping) {
      if (!self->drag_.entered && !paths.empty()) {
        self->drag_.paths = paths;
        self->drag_.entered = true;
        self->report(drag_event::kind::enter);
      }
      if (!paths.empty()) self->drag_.paths = std::move(paths);
      if (self->drag_.entered) self->report(drag_event::kind::drop);
      gtk_drag_finish(context, self->drag_.entered, FALSE, time);
      self->drag_ = {};
      return;
    }
    if (self->drag_.entered) return;
    if (paths.empty()) {
      self->drag_.has_files = false;  // a URI list without local files is not taken
      return;
    }
    self->drag_.paths = std::move(paths);
    self->drag_.entered = true;
    self->report(drag_event::kind::enter);
  }

  shared_context& env_;
  WebKitWebView* view_;
  engine_view_client& client_;
  std::vector<GtkWidget*> key_binding_views_;  // weak; see key_binding_views
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  gobject_ptr<GCancellable> cancellable_{g_cancellable_new()};
  // The error page to load once the current events are handled, and whether it is loading.
  guint error_page_source_ = 0;
  std::string error_page_html_;
  std::string error_page_uri_;
  bool error_page_pending_ = false;
  std::string find_text_;
  std::string committed_uri_;  // the address of the document the view shows
  GtkTargetList* uri_targets_ = nullptr;
  drag_state drag_;
  guint leave_source_ = 0;
  std::deque<GObject*> held_;  // requests and messages left without an answer, owned
  GtkWidget* question_ = nullptr;  // the engine's question about leaving, while it shows; weak
};

// What the engine's create signal waits for: whether the request is answered, and the view
// that answers it (nullptr: nothing opens).
struct request_state {
  bool answered = false;
  GtkWidget* opened = nullptr;
};

// A page's request for a new window, as the host sees it. The create signal that raised it waits
// in a loop of its own until the request is answered or the responder goes.
class webkit_responder final : public framework::new_window_responder {
 public:
  webkit_responder(shared_context& env, webkit_view& opener, std::string url,
                   std::shared_ptr<request_state> state)
      : env_(env), opener_(&opener), opener_alive_(opener.alive()), url_(std::move(url)),
        state_(std::move(state)) {}
  // A request dropped without an answer opens nothing.
  ~webkit_responder() override { state_->answered = true; }

  const std::string& url() const override { return url_; }

  void create_view(const view_setup& labels, engine_view_client& client,
                   view_ready ready) override {
    if (state_->answered || opener_alive_.expired())
      return ready(error{"the page that asked for the window no longer waits for it"});
    auto view = make_view(env_, WEBKIT_WEB_VIEW(opener_->widget()), labels, client);
    if (!view) return ready(view.failure());
    made_.push_back(view.value().get());
    ready(std::unique_ptr<framework::engine_view>(std::move(view).value()));
  }

  status open(framework::engine_view& view) override {
    if (state_->answered) return error{"the request for a new window was already answered"};
    // The engine aborts the process when the view it gets back belongs to another opener.
    if (std::find(made_.begin(), made_.end(), &view) == made_.end())
      return error{"the new web view was not made for the page that opened it"};
    state_->answered = true;
    state_->opened = static_cast<webkit_view&>(view).widget();
    return ok_status();
  }

  status refuse() override {
    if (state_->answered) return error{"the request for a new window was already answered"};
    state_->answered = true;
    return ok_status();
  }

 private:
  shared_context& env_;
  webkit_view* opener_;
  std::weak_ptr<bool> opener_alive_;
  std::string url_;
  std::shared_ptr<request_state> state_;
  std::vector<const framework::engine_view*> made_;  // only compared
};

GtkWidget* webkit_view::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                  gpointer data) noexcept {
  auto* self = static_cast<webkit_view*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto state = std::make_shared<request_state>();
  std::weak_ptr<bool> alive = self->alive();
  try {
    self->client_.on_new_window_request(
        std::make_unique<webkit_responder>(self->env_, *self, uri ? uri : "", state));
  } catch (...) {
    return nullptr;
  }
  // The engine wants its answer now; the loop keeps turning meanwhile, so that other windows
  // stay alive and the host decides, and makes the new view, as it would for any engine.
  while (!state->answered) g_main_context_iteration(nullptr, TRUE);
  if (alive.expired()) return nullptr;
  return state->opened;
}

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

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed_before_response), nullptr);
}

// One handler for every custom scheme: the view that asked answers through its client.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* env = static_cast<shared_context*>(data);
  try {
    scheme_request read;
    if (!read_scheme_request(request, read)) {
      finish_request(request, plain_text_response(400, "failed to read the request body"));
      return;
    }
    // A request of no view of ours (one whose window is going away) has no client to ask.
    webkit_view* owner = webkit_view::of(webkit_uri_scheme_request_get_web_view(request));
    if (!owner) {
      finish_request(request, env->answer_without_view(read));
      return;
    }
    std::optional<scheme_response> answer = owner->client().on_scheme_request(read);
    if (answer)
      finish_request(request, *answer);
    else
      owner->hold(G_OBJECT(request));
  } catch (...) {
    finish_request(request, plain_text_response(500, "the request could not be answered"));
  }
}

result<std::unique_ptr<webkit_view>> make_view(shared_context& env, WebKitWebView* related,
                                               const view_setup& labels,
                                               engine_view_client& client) {
  gobject_ptr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  std::vector<GtkWidget*> text_views;
  WebKitWebView* view = key_binding_views::collect(
      [&]() -> WebKitWebView* {
        if (related) {
          // Shares the opener's web process, settings and data, and becomes its page's opened
          // window.
          return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                              "website-policies", policies.get(), nullptr));
        }
        return WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", env.context.get(), "settings",
            env.settings.get(), "website-policies", policies.get(), "user-content-manager",
            env.content.get(), nullptr));
      },
      text_views);
  if (!view) return error{"the engine could not create a web view"};
  auto created = std::make_unique<webkit_view>(env, view, client, std::move(text_views));
  created->send_labels(labels);
  return created;
}

class webkit_engine final : public framework::engine {
 public:
  status start(const framework::engine_settings& settings) override {
    if (shared_) return error{"the engine's environment is already set up"};
    shared_ = create_shared_context(settings);
    return ok_status();
  }

  void create_view(const view_setup& labels, engine_view_client& client,
                   view_ready ready) override {
    if (!shared_) return ready(error{"the engine's environment is not set up"});
    auto view = make_view(*shared_, nullptr, labels, client);
    if (!view) return ready(view.failure());
    ready(std::unique_ptr<framework::engine_view>(std::move(view).value()));
  }

 private:
  static std::unique_ptr<shared_context> create_shared_context(
      const framework::engine_settings& s) {
    auto env = std::make_unique<shared_context>();
    env->answer_without_view = s.answer_without_view;
    gobject_ptr<WebKitWebsiteDataManager> data(
        webkit_website_data_manager_new("base-data-directory", s.data_dir.c_str(),
                                        "base-cache-directory", s.cache_dir.c_str(), nullptr));
    // Without persistent storage cookies live only in memory, data directory or not.
    g_autofree char* cookies = g_build_filename(s.data_dir.c_str(), webview::kCookieFileName, nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The engine's default memory limit is the machine's memory, so a web process that stays
    // up all day keeps whatever its caches and heaps collect; this limit makes the engine's
    // memory pressure handler release them (caches, JIT code, a full collection) past a third of
    // it, and harder past three quarters. Never a kill: the dashboard must not lose its state.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    // The engine's own conservative threshold (a third) stays: the soak's figures were measured
    // with it.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    env->context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT,
                                                       "website-data-manager", data.get(),
                                                       "memory-pressure-settings", pressure,
                                                       nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    WebKitWebContext* context = env->context.get();
    if (!s.languages.empty()) {
      std::vector<const char*> languages;
      for (const auto& language : s.languages) languages.push_back(language.c_str());
      languages.push_back(nullptr);
      webkit_web_context_set_preferred_languages(context, languages.data());
    }
    // Form fields are spell checked in the user's languages; a language without a dictionary
    // on the system is left out by the engine.
    if (!s.spelling_languages.empty()) {
      std::vector<const char*> dictionaries;
      for (const auto& language : s.spelling_languages) dictionaries.push_back(language.c_str());
      dictionaries.push_back(nullptr);
      webkit_web_context_set_spell_checking_languages(context, dictionaries.data());
      webkit_web_context_set_spell_checking_enabled(context, TRUE);
    }
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    // Renderers run in the engine's sandbox, as they would in a browser.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    register_custom_schemes(*env, s.custom_schemes);
    install_bridge(*env, s);

    env->settings.reset(webkit_settings_new());
    g_object_set(env->settings.get(), "enable-javascript", TRUE, "enable-developer-extras", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE,
                 // Let every request reach the new-window handler, gesture or not.
                 "javascript-can-open-windows-automatically", TRUE, nullptr);
    return env;
  }

  // The web process extension that gives pages their labels and the message channel, and the
  // bridge script at the start of every page.
  static void install_bridge(shared_context& env, const framework::engine_settings& s) {
    WebKitWebContext* web_context = env.context.get();
    const std::string extensions = extension_dir();
    if (!extensions.empty()) {
      webkit_web_context_set_web_extensions_directory(web_context, extensions.c_str());
      // The bridge's inner part, which the extension runs in a script world of its own.
      webkit_web_context_set_web_extensions_initialization_user_data(
          web_context, g_variant_new_string(s.bridge_inner_script.c_str()));
      // The sandboxed web process sees only what it is given: without this the extension
      // silently does not load.
      webkit_web_context_add_path_to_sandbox(web_context, extensions.c_str(), TRUE);
    }

    env.content.reset(webkit_user_content_manager_new());
    WebKitUserScript* script = webkit_user_script_new(
        s.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(env.content.get(), script);
    webkit_user_script_unref(script);
  }

  // The folder of web process extensions beside this module.
  static std::string extension_dir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&extension_dir), &info) || !info.dli_fname) return {};
    g_autofree char* dir = g_path_get_dirname(info.dli_fname);
    g_autofree char* folder = g_build_filename(dir, bridge::kExtensionFolder, nullptr);
    return folder;
  }

  // Custom schemes are secure (an https page may use them without a mixed-content block) and
  // CORS-enabled (a page's fetch() may read their answers); their handler never reaches the
  // network. They are not registered local: the engine would then refuse every fetch() of an
  // https page to them.
  static void register_custom_schemes(shared_context& env,
                                      const std::vector<std::string>& schemes) {
    WebKitWebContext* context = env.context.get();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const std::string& scheme : schemes) {
      webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &env,
                                             nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
  }

  std::unique_ptr<shared_context> shared_;
};

}  // namespace
}  // namespace tarvisk::webkit

extern "C" __attribute__((visibility("default"))) tarvisk::framework::engine*
tarvisk_engine_create() {
  if (!tarvisk::webview::engine_version_supported(
          {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()}))
    return nullptr;
  return new tarvisk::webkit::webkit_engine();
}
