// The engine's own limit for the benchmark: one GTK window with one WebKitGTK view, configured as
// Tarvisk configures its engine (persistent data manager, sandboxed web process, autoplay
// allowed), loading the address given. Pages may open related views in new windows. Nothing else.
// Usage: bare-launcher URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>

static int open_windows = 0;

static void on_window_destroy(GtkWidget* window, gpointer data) {
  (void)window;
  (void)data;
  if (--open_windows == 0) gtk_main_quit();
}

static GtkWidget* new_window(WebKitWebView* view, const char* title, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), NULL);
  ++open_windows;
  return window;
}

static void on_ready_to_show(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_show_all(GTK_WIDGET(window));
}

static void on_close(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

static WebKitWebsitePolicies* new_policies(void) {
  return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
}

// A pop-up: a related view (same web process, settings and data) in a window shown when ready.
static GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
  (void)action;
  (void)data;
  WebKitWebsitePolicies* policies = new_policies();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "website-policies", policies, NULL));
  g_object_unref(policies);
  GtkWidget* window = new_window(view, "popup", 1000, 880);
  g_signal_connect(view, "create", G_CALLBACK(on_create), NULL);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), window);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  return GTK_WIDGET(view);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(NULL, NULL);

  char* data_dir = g_build_filename(g_get_user_data_dir(), "bare-launcher", NULL);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), "bare-launcher", NULL);
  char* cookies = g_build_filename(data_dir, "cookies.sqlite", NULL);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Pages may open windows without a user gesture, as in Tarvisk.
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "javascript-can-open-windows-automatically", TRUE, NULL);

  WebKitWebsitePolicies* policies = new_policies();
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings, "website-policies", policies, NULL));
  g_object_unref(policies);
  GtkWidget* window = new_window(view, "bare launcher", 1200, 800);
  g_signal_connect(view, "create", G_CALLBACK(on_create), NULL);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();

  g_object_unref(settings);
  g_object_unref(context);
  g_object_unref(data);
  g_free(cookies);
  g_free(cache_dir);
  g_free(data_dir);
  return 0;
}
