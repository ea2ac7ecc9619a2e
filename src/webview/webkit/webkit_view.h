// A web view of the WebKitGTK engine, as the host sees it.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"
#include "webkit_shared_context.h"
#include "webkit_workarounds.h"

namespace tarvisk::webkit {

class webkit_view final : public framework::engine_view,
                          public framework::engine_find,
                          public framework::engine_error_pages {
 public:
  webkit_view(shared_context& env, WebKitWebView* view, framework::engine_view_client& client,
              std::vector<GtkWidget*> key_binding_views);
  ~webkit_view() override;

  // The webkit_view of `view`, or nullptr once it is gone.
  static webkit_view* of(WebKitWebView* view);

  // Tells the view's pages their labels; the web process queues it until the page exists.
  void send_labels(const framework::view_setup& labels);

  // The platform under GTK hosts the GtkWidget that the handle carries.
  platform::native_view view_handle() override { return {GTK_WIDGET(view_)}; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load_uri(const std::string& uri) override { webkit_web_view_load_uri(view_, uri.c_str()); }
  double zoom_level() const override { return webkit_web_view_get_zoom_level(view_); }
  void set_zoom_level(double level) override { webkit_web_view_set_zoom_level(view_, level); }
  void run_script(const std::string& script) override;
  void run_editing_command(framework::editing_command command) override;

  framework::engine_view_client& client() { return client_; }
  // The address of the document the view shows; "" before its first.
  const std::string& committed_uri() const { return committed_uri_; }
  // While it lives; a request of this view's page that outlives it answers nothing.
  std::weak_ptr<bool> alive() const { return alive_; }

  // A call without an answer stays pending in its page; the oldest goes when too many wait.
  void hold(GObject* object);

  void reload(bool bypass_cache) override;
  void go_back() override { webkit_web_view_go_back(view_); }
  void go_forward() override { webkit_web_view_go_forward(view_); }
  // The engine draws none of the shell's bars and pages: every feature is the host's.
  framework::engine_features features() const override { return {}; }
  framework::engine_find* finder() override { return this; }
  framework::engine_error_pages* error_pages() override { return this; }
  void show_error_page(const std::string& html, const std::string& failed_uri) override;
  void find(const std::string& text, framework::find_direction direction) override;
  void find_finish() override;
  void selected_text(std::function<void(std::string)> done) override;
  void download(const std::string& uri) override;
  bool try_close() override;
  void print() override;

 private:
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action,
                              gpointer data) noexcept;
  static void on_ready_to_show(WebKitWebView* view, gpointer data) noexcept;
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer data) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) noexcept;
  void request_window(const char* uri);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                  gpointer data) noexcept;
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                   gpointer data) noexcept;
  static void on_question_gone(GtkWidget*, gpointer data) noexcept;
  void forget_question();
  std::vector<GtkWidget*> internal_children() const;
  static gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) noexcept;
  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) noexcept;
  static void on_close(WebKitWebView*, gpointer data) noexcept;
  static void release_held(GObject* object);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                  gpointer data) noexcept;
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason,
                                        gpointer data) noexcept;

  void connect_load_handlers();
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data) noexcept;
  static gboolean on_load_failed_with_tls(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                          GTlsCertificateFlags, gpointer data) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept;
  static void on_counted_matches(WebKitFindController*, guint matches, gpointer data) noexcept;
  static void on_failed_to_find(WebKitFindController*, gpointer data) noexcept;

  void connect_drag_handlers();

  struct drag_state {
    GdkDragContext* context = nullptr;  // the drag in progress, not owned
    bool has_files = false;
    bool entered = false;
    bool dropping = false;
    std::vector<std::string> paths;
    double x = 0;
    double y = 0;
  };

  void report(framework::drag_event::kind kind);
  void start_drag(GdkDragContext* context);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) noexcept;
  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) noexcept;
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer data) noexcept;
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* selection, guint, guint time,
                                    gpointer data) noexcept;

  shared_context& env_;
  WebKitWebView* view_;
  framework::engine_view_client& client_;
  std::vector<GtkWidget*> key_binding_views_;  // weak; see key_binding_views
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::gtk::gobject_ptr<GCancellable> cancellable_{g_cancellable_new()};
  // The error page, loaded once the current events are handled, and whether it is loading.
  deferred_error_page error_page_;
  std::string find_text_;
  std::string committed_uri_;  // the address of the document the view shows
  GtkTargetList* uri_targets_ = nullptr;
  drag_state drag_;
  guint leave_source_ = 0;
  std::deque<GObject*> held_;  // requests and messages left without an answer, owned
  GtkWidget* question_ = nullptr;  // the engine's question about leaving, while it shows; weak
};

// Makes a view of `env`; with `related`, one that shares the opener's web process, settings
// and data and can become its page's opened window.
result<std::unique_ptr<webkit_view>> make_view(shared_context& env, WebKitWebView* related,
                                               const framework::view_setup& labels,
                                               framework::engine_view_client& client);

}  // namespace tarvisk::webkit
