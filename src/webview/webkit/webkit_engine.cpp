// The WebKitGTK engine: everything that touches WebKit lives in this module.
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "framework/engine.h"

namespace tarvisk::webkit {
namespace {

using framework::drag_event;
using framework::engine_view_client;

// Repeated renderer failures within this window show an error page instead of reloading again.
constexpr int kMaxCrashReloads = 3;
constexpr std::chrono::seconds kCrashWindow{60};

struct gobject_deleter {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using gobject_ptr = std::unique_ptr<T, gobject_deleter>;

std::string escape_html(const std::string& text) {
  g_autofree char* escaped = g_markup_escape_text(text.c_str(), -1);
  return escaped;
}

class webkit_view;

// Engine workaround (WebKitGTK 2.50 on GTK 3): each web view makes a GtkTextView to translate key
// bindings and makes itself that text view's parent, but never unparents it. The parent's
// reference then keeps the text view, with its buffer, layout and style, alive after the web view
// is gone: about 20 kB of the UI process per pop-up opened and closed. We note the text views a
// web view's construction makes, and unparent those still attached when the view goes; WebKit's
// own reference then frees them with the view. It can go once `scripts/soak` shows no growth
// without it on a newer WebKitGTK.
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

// The process's one environment: web context, data manager and the settings every view shares.
struct environment {
  gobject_ptr<WebKitWebContext> context;
  gobject_ptr<WebKitSettings> settings;
};

class webkit_view final : public framework::engine_view {
 public:
  // `related` is the opener's view for a view made to answer a page's request.
  webkit_view(WebKitWebView* view, engine_view_client& client, WebKitWebView* related,
              std::vector<GtkWidget*> key_binding_views)
      : view_(view), client_(client), related_(related),
        key_binding_views_(std::move(key_binding_views)) {
    key_binding_views::watch(key_binding_views_);
    g_object_ref_sink(view_);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    connect_drag_handlers();
  }

  ~webkit_view() override {
    g_signal_handlers_disconnect_by_data(view_, this);
    // Not for a page that closed itself: unparenting there leaves its named window unanswerable
    // to a later window.open of the opener. That rarer path keeps the leak.
    if (!closed_by_page_) key_binding_views::release(view_, key_binding_views_);
    if (leave_source_) g_source_remove(leave_source_);
    gtk_target_list_unref(uri_targets_);
    g_object_unref(view_);
  }

  GtkWidget* widget() override { return GTK_WIDGET(view_); }
  void load_uri(const std::string& uri) override { webkit_web_view_load_uri(view_, uri.c_str()); }
  double zoom_level() const override { return webkit_web_view_get_zoom_level(view_); }
  void set_zoom_level(double level) override { webkit_web_view_set_zoom_level(view_, level); }

 private:
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action,
                              gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    framework::engine_view* opened = self->client_.on_new_window_request(uri ? uri : "");
    if (!opened) return nullptr;
    // The engine aborts the process when the view it gets back belongs to another opener.
    auto* view = static_cast<webkit_view*>(opened);
    if (view->related_ != self->view_) {
      view->client_.on_open_refused("the new web view is not related to the page that opened it");
      return nullptr;
    }
    view->opened_uri_ = uri ? uri : "";
    return opened->widget();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<webkit_view*>(data)->committed_ = true;
  }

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

  static void on_close(WebKitWebView*, gpointer data) noexcept {
    static_cast<webkit_view*>(data)->closed_by_page_ = true;
    static_cast<webkit_view*>(data)->client_.on_close_request();
  }

  // The engine leaves a dead renderer's last frame on screen. Reload, unless it keeps dying.
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer data) noexcept {
    auto* self = static_cast<webkit_view*>(data);
    // A page closed on purpose by its owner is not a failure.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto now = std::chrono::steady_clock::now();
    auto& crashes = self->crashes_;
    crashes.push_back(now);
    while (!crashes.empty() && now - crashes.front() > kCrashWindow) crashes.pop_front();
    if (static_cast<int>(crashes.size()) <= kMaxCrashReloads) {
      // An opened window whose page never committed has nothing to reload: load what its opener
      // asked for instead.
      if (!self->committed_ && !self->opened_uri_.empty())
        webkit_web_view_load_uri(view, self->opened_uri_.c_str());
      else
        webkit_web_view_reload(view);
      return;
    }
    crashes.clear();
    const char* current = webkit_web_view_get_uri(view);
    std::string uri = current ? current : "";
    std::string link = escape_html(uri);
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page stopped</title>"
        "<style>body{font:15px system-ui,sans-serif;margin:4em auto;max-width:34em;"
        "color:#222}a{display:inline-block;margin-top:1em;padding:.5em 1.2em;"
        "border-radius:4px;background:#1f5fa8;color:#fff;text-decoration:none}"
        "@media (prefers-color-scheme:dark){body{background:#1e1e1e;color:#ddd}}</style>"
        "</head><body><h1>This page stopped working</h1>"
        "<p>The page failed several times in a row and was not reloaded again.</p>"
        "<a id=\"reload\" href=\"" +
        link + "\">Reload</a></body></html>";
    webkit_web_view_load_alternate_html(view, html.c_str(), uri.c_str(), nullptr);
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

  WebKitWebView* view_;
  engine_view_client& client_;
  WebKitWebView* related_;      // not owned; only compared
  std::vector<GtkWidget*> key_binding_views_;  // weak; see key_binding_views
  bool closed_by_page_ = false;
  std::string opened_uri_;      // what the opener asked this view to show
  bool committed_ = false;      // a page has committed in this view
  std::deque<std::chrono::steady_clock::time_point> crashes_;
  GtkTargetList* uri_targets_ = nullptr;
  drag_state drag_;
  guint leave_source_ = 0;
};

class webkit_engine final : public framework::engine {
 public:
  std::vector<unsigned> version() const override {
    return {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()};
  }

  result<std::unique_ptr<framework::engine_view>> create_view(
      const framework::engine_settings& settings, engine_view_client& client,
      framework::engine_view* related) override {
    gobject_ptr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    if (!related && !environment_) environment_ = create_environment(settings);
    std::vector<GtkWidget*> text_views;
    WebKitWebView* view = key_binding_views::collect(
        [&]() -> WebKitWebView* {
          if (related) {
            // Shares the opener's web process, settings and data, and becomes its page's opened
            // window.
            return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                related->widget(), "website-policies",
                                                policies.get(), nullptr));
          }
          return WEBKIT_WEB_VIEW(g_object_new(
              WEBKIT_TYPE_WEB_VIEW, "web-context", environment_->context.get(), "settings",
              environment_->settings.get(), "website-policies", policies.get(), nullptr));
        },
        text_views);
    if (!view) return error{"the engine could not create a web view"};
    return std::unique_ptr<framework::engine_view>(std::make_unique<webkit_view>(
        view, client, related ? WEBKIT_WEB_VIEW(related->widget()) : nullptr,
        std::move(text_views)));
  }

 private:
  static std::unique_ptr<environment> create_environment(const framework::engine_settings& s) {
    auto env = std::make_unique<environment>();
    gobject_ptr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", s.data_dir.c_str(), "base-cache-directory", s.cache_dir.c_str(),
        nullptr));
    // Without persistent storage cookies live only in memory, data directory or not.
    g_autofree char* cookies = g_build_filename(s.data_dir.c_str(), "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    env->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitWebContext* context = env->context.get();
    if (!s.languages.empty()) {
      std::vector<const char*> languages;
      for (const auto& language : s.languages) languages.push_back(language.c_str());
      languages.push_back(nullptr);
      webkit_web_context_set_preferred_languages(context, languages.data());
    }
    // Renderers run in the engine's sandbox, as they would in a browser.
    webkit_web_context_set_sandbox_enabled(context, TRUE);

    env->settings.reset(webkit_settings_new());
    g_object_set(env->settings.get(), "enable-javascript", TRUE, "enable-developer-extras", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE,
                 // Let every request reach the new-window handler, gesture or not.
                 "javascript-can-open-windows-automatically", TRUE, nullptr);
    return env;
  }

  std::unique_ptr<environment> environment_;
};

}  // namespace
}  // namespace tarvisk::webkit

extern "C" __attribute__((visibility("default"))) tarvisk::framework::engine*
tarvisk_engine_create() {
  return new tarvisk::webkit::webkit_engine();
}
