// A web view of the WebKitGTK engine: what the host asks of it, and what its pages ask of the
// host.
#include "webkit_view.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "bridge_messages.h"
#include "network_error.h"
#include "webkit_certificate_request.h"
#include "webkit_downloads.h"
#include "webkit_new_window.h"
#include "webkit_permissions.h"

namespace tarvisk::webkit {
namespace {

using framework::drag_event;
using framework::engine_view_client;
using framework::kMaxHeldCalls;
using framework::view_setup;
using platform::gtk::gobject_ptr;

// Find on page counts up to this many matches.
constexpr guint kMaxFindMatches = 1000;
// The world of the shell's own scripts in a page, apart from the page's scripts.
constexpr const char kShellWorld[] = "tarvisk-shell";

// Marks a WebKitWebView with the webkit_view that wraps it, so a scheme request finds its client.
GQuark view_quark() {
  static const GQuark quark = g_quark_from_static_string("tarvisk-view");
  return quark;
}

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

}  // namespace

webkit_view::webkit_view(shared_context& env, WebKitWebView* view, engine_view_client& client,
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

webkit_view::~webkit_view() {
  forget_question();
  for (GObject* held : held_) release_held(held);
  g_cancellable_cancel(cancellable_.get());
  error_page_.cancel();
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

webkit_view* webkit_view::of(WebKitWebView* view) {
  return view ? static_cast<webkit_view*>(g_object_get_qdata(G_OBJECT(view), view_quark()))
              : nullptr;
}

void webkit_view::send_labels(const framework::view_setup& labels) {
  WebKitUserMessage* message = webkit_user_message_new(
      bridge::kLabelsMessage,
      g_variant_new("(ss)", labels.window.c_str(), labels.webview.c_str()));
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
}

void webkit_view::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void webkit_view::run_editing_command(framework::editing_command command) {
  webkit_web_view_execute_editing_command(view_, editing_command_name(command));
}

void webkit_view::hold(GObject* object) {
  held_.push_back(g_object_ref(object));
  if (held_.size() > kMaxHeldCalls) {
    release_held(held_.front());
    held_.pop_front();
  }
}

void webkit_view::reload(bool bypass_cache) {
  if (bypass_cache)
    webkit_web_view_reload_bypass_cache(view_);
  else
    webkit_web_view_reload(view_);
}

void webkit_view::show_error_page(const std::string& html, const std::string& failed_uri) {
  // Alternate content for the failed address: the engine keeps that address as the page's,
  // so reload and history go to it, and the page takes the failed load's place in the
  // history. Loaded once the failure is handled (see deferred_error_page).
  error_page_.show(view_, html, failed_uri);
}

void webkit_view::find(const std::string& text, framework::find_direction direction) {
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

void webkit_view::find_finish() {
  find_text_.clear();
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
}

void webkit_view::selected_text(std::function<void(std::string)> done) {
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

void webkit_view::download(const std::string& uri) {
  // The download reaches on_download through the context's download-started, like any other.
  // Marked before the host hears of it: its response comes later, from the loop.
  gobject_ptr<WebKitDownload> started(webkit_web_view_download_uri(view_, uri.c_str()));
  if (started) g_object_set_data(G_OBJECT(started.get()), kStartedByHost, GINT_TO_POINTER(1));
}

bool webkit_view::try_close() {
  webkit_web_view_try_close(view_);
  return true;
}

void webkit_view::print() {
  gobject_ptr<WebKitPrintOperation> operation(webkit_print_operation_new(view_));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  webkit_print_operation_run_dialog(
      operation.get(), gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}

void webkit_view::on_ready_to_show(WebKitWebView* view, gpointer data) noexcept {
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
gboolean webkit_view::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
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
gboolean webkit_view::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
void webkit_view::request_window(const char* uri) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "url", "s", uri);
  webkit_web_view_call_async_javascript_function(
      view_, "window.open(url, '_blank', 'noopener')", -1, g_variant_dict_end(&arguments),
      kShellWorld, nullptr, nullptr, nullptr, nullptr);
}

// A server's request for the user's certificate, or a token's PIN, is the host's to answer;
// logins (Basic, Digest, NTLM) stay with the engine's own dialog.
gboolean webkit_view::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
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
gboolean webkit_view::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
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

void webkit_view::on_question_gone(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<webkit_view*>(data);
  self->forget_question();
  self->client_.on_leave_question(false);
}

void webkit_view::forget_question() {
  if (!question_) return;
  g_signal_handlers_disconnect_by_data(question_, this);
  g_object_remove_weak_pointer(G_OBJECT(question_), reinterpret_cast<gpointer*>(&question_));
  question_ = nullptr;
}

// The view's children, the engine's own dialogs included.
std::vector<GtkWidget*> webkit_view::internal_children() const {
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
gboolean webkit_view::on_enter_fullscreen(WebKitWebView*, gpointer data) noexcept {
  static_cast<webkit_view*>(data)->client_.on_fullscreen(true);
  return FALSE;
}

gboolean webkit_view::on_leave_fullscreen(WebKitWebView*, gpointer data) noexcept {
  static_cast<webkit_view*>(data)->client_.on_fullscreen(false);
  return FALSE;
}

void webkit_view::on_close(WebKitWebView*, gpointer data) noexcept {
  static_cast<webkit_view*>(data)->client_.on_close_request();
}

void webkit_view::release_held(GObject* object) {
  if (WEBKIT_IS_URI_SCHEME_REQUEST(object)) {
    GError* gone = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no answer");
    webkit_uri_scheme_request_finish_error(WEBKIT_URI_SCHEME_REQUEST(object), gone);
    g_error_free(gone);
  }
  g_object_unref(object);
}

gboolean webkit_view::on_user_message(WebKitWebView*, WebKitUserMessage* message,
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
void webkit_view::on_web_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer data) noexcept {
  // A page closed on purpose by its owner is not a failure.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* current = webkit_web_view_get_uri(view);
  static_cast<webkit_view*>(data)->client_.on_renderer_failed(current ? current : "");
}

// Failed main-frame loads go to the host, which shows its own page; the engine's one-line
// text page never shows.
void webkit_view::connect_load_handlers() {
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
  g_signal_connect(finder, "counted-matches", G_CALLBACK(on_counted_matches), this);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(on_failed_to_find), this);
}

gboolean webkit_view::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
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
gboolean webkit_view::on_load_failed_with_tls(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                              GTlsCertificateFlags, gpointer data) noexcept {
  static_cast<webkit_view*>(data)->client_.on_load_failed(uri ? uri : "",
                                                          framework::load_failure::tls);
  return TRUE;
}

void webkit_view::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* self = static_cast<webkit_view*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* committed = webkit_web_view_get_uri(self->view_);
  self->committed_uri_ = committed ? committed : "";
  bool error_page = self->error_page_.take_started();
  self->find_text_.clear();
  self->client_.on_page_committed();
  self->client_.on_load_committed(error_page);
}

void webkit_view::on_counted_matches(WebKitFindController*, guint matches, gpointer data) noexcept {
  static_cast<webkit_view*>(data)->client_.on_find_result(matches);
}

void webkit_view::on_failed_to_find(WebKitFindController*, gpointer data) noexcept {
  static_cast<webkit_view*>(data)->client_.on_find_result(0);
}

// Drags are the shell's: files are reported to the host, and the page sees no drag at all.
void webkit_view::connect_drag_handlers() {
  uri_targets_ = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(uri_targets_, 0);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

void webkit_view::report(drag_event::kind kind) {
  drag_event event;
  event.type = kind;
  event.x = drag_.x;
  event.y = drag_.y;
  if (kind == drag_event::kind::enter || kind == drag_event::kind::drop) event.paths = drag_.paths;
  client_.on_drag(event);
}

void webkit_view::start_drag(GdkDragContext* context) {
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

gboolean webkit_view::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y,
                                     guint time, gpointer data) noexcept {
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
void webkit_view::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) noexcept {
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

gboolean webkit_view::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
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

void webkit_view::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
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

GtkWidget* webkit_view::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                  gpointer data) noexcept {
  auto* self = static_cast<webkit_view*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto state = std::make_shared<request_state>();
  std::weak_ptr<bool> alive = self->alive();
  try {
    self->client_.on_new_window_request(std::make_unique<framework::new_window_responder>(
        uri ? uri : "", std::weak_ptr<const void>(alive),
        std::make_unique<webkit_new_window>(self->env_, *self, state)));
  } catch (...) {
    return nullptr;
  }
  // The engine wants its answer now; the loop keeps turning meanwhile, so that other windows
  // stay alive and the host decides, and makes the new view, as it would for any engine.
  while (!state->answered) g_main_context_iteration(nullptr, TRUE);
  if (alive.expired()) return nullptr;
  return state->opened;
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

}  // namespace tarvisk::webkit
