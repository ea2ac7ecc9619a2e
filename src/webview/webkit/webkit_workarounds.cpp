// The engine's faults that the WebKitGTK module works around; see webkit_workarounds.h.
#include "webkit_workarounds.h"

#include "platform/gtk/gobject_ptr.h"

namespace tarvisk::webkit {

using platform::gtk::gobject_ptr;

// GObject writes nullptr through the address given here, so the loop binds a reference to the
// vector's own slot. A reallocation of `found` would leave it writing into freed memory.
void key_binding_views::watch(std::vector<GtkWidget*>& found) {
  for (GtkWidget*& text_view : found)
    g_object_add_weak_pointer(G_OBJECT(text_view), reinterpret_cast<gpointer*>(&text_view));
}

// Entries already cleared by the weak pointer are skipped. The weak pointer goes before the
// unparenting, so a text view that dies later no longer writes into `found`. With two references,
// the parent's and WebKit's, unparenting leaves one.
void key_binding_views::release(WebKitWebView* view, std::vector<GtkWidget*>& found) {
  for (GtkWidget*& text_view : found) {
    if (!text_view) continue;
    GtkWidget* widget = text_view;
    g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&text_view));
    // Only while WebKit holds a reference of its own, which then frees the text view.
    if (gtk_widget_get_parent(widget) == GTK_WIDGET(view) && G_OBJECT(widget)->ref_count >= 2)
      gtk_widget_unparent(widget);
  }
}

// Replaces a function in the class itself, so it holds for the whole process. A second run would
// save the hook as `constructed_`, and the hook would then call itself without end.
void key_binding_views::install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto* klass = G_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_TEXT_VIEW));
  constructed_ = klass->constructed;
  klass->constructed = [](GObject* object) {
    if (constructed_) constructed_(object);
    // Subclasses can inherit this hook, so the exact type is compared. Outside collect()
    // `collecting_` is null and nothing is noted.
    if (collecting_ && G_OBJECT_TYPE(object) == GTK_TYPE_TEXT_VIEW)
      collecting_->push_back(GTK_WIDGET(object));
  };
}

void copy_content_type_to_headers(SoupMessageHeaders* headers, const std::string& content_type) {
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
}

void deferred_error_page::show(WebKitWebView* view, const std::string& html,
                               const std::string& failed_uri) {
  view_ = view;
  html_ = html;
  uri_ = failed_uri;
  // A load is already queued and will read the fields just replaced, so two calls in a row load
  // only the second page.
  if (source_) return;
  source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<deferred_error_page*>(data);
        // Cleared because the source ends with this callback: a stale id would make every later
        // show() return early.
        self->source_ = 0;
        self->started_ = true;
        webkit_web_view_load_alternate_html(self->view_, self->html_.c_str(), self->uri_.c_str(),
                                            self->uri_.c_str());
        return G_SOURCE_REMOVE;
      },
      this);
}

// Leaves `started_` alone, since a page that has begun loading can still commit.
void deferred_error_page::cancel() {
  if (source_) g_source_remove(source_);
  source_ = 0;
}

bool deferred_error_page::take_started() {
  const bool started = started_;
  started_ = false;
  return started;
}

namespace desktop_notifications {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
GDBusConnection* session_bus() {
  // Connects once, blocking the first caller. A failure is kept too, so on_show then declines for
  // the rest of the process.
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

// Takes over the reference that on_show added, and drops it on every path.
void on_shown(GObject* bus, GAsyncResult* result, gpointer data) noexcept {
  gobject_ptr<WebKitNotification> notification(static_cast<WebKitNotification*>(data));
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;  // no notification service: nothing shows, as with the engine's own
  guint id = 0;
  g_variant_get(reply, "(u)", &id);
  g_object_set_data(G_OBJECT(notification.get()), "tarvisk-id", GUINT_TO_POINTER(id));
  g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), nullptr);
}

}  // namespace

gboolean on_show(WebKitWebView*, WebKitNotification* notification, gpointer) noexcept {
  if (!session_bus()) return FALSE;  // the engine tries its own way
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  const char* app = g_get_application_name();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The "(u)" reply type makes a reply of another shape fail, so on_shown can unpack the id
  // unchecked. The null array pointer sends an empty list of actions.
  g_dbus_connection_call(
      session_bus(), kService, kPath, kService, "Notify",
      g_variant_new("(susssasa{sv}i)", app ? app : "", 0u, "", title ? title : "",
                    body ? body : "", nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown,
      g_object_ref(notification));
  return TRUE;
}

}  // namespace desktop_notifications

}  // namespace tarvisk::webkit
