// The engine's faults that the WebKitGTK module works around, each with the fault and when its
// workaround can go. Every workaround of an engine fault in the module lives here.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tarvisk::webkit {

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
  static void watch(std::vector<GtkWidget*>& found);

  // Unparents the text views that `view` still holds.
  static void release(WebKitWebView* view, std::vector<GtkWidget*>& found);

 private:
  static void install();

  static inline void (*constructed_)(GObject*) = nullptr;
  static inline std::vector<GtkWidget*>* collecting_ = nullptr;
};

// Engine workaround (WebKitGTK 2.50): the engine does not copy a custom scheme response's content
// type into its headers, where a page's fetch() reads it; this puts `content_type` there. It can
// go once tests/e2e/test_assets.py passes without it on a newer WebKitGTK.
void copy_content_type_to_headers(SoupMessageHeaders* headers, const std::string& content_type);

// Engine workaround (WebKitGTK 2.50): an error page is alternate content for the failed address,
// loaded once the failure is handled: started from inside the failure of a reload, the engine
// drops it and the old page stays. It can go once the outage test of tests/e2e/test_error_page.py
// (a reload that fails) passes with the page loaded at once on a newer WebKitGTK.
class deferred_error_page {
 public:
  deferred_error_page() = default;
  deferred_error_page(const deferred_error_page&) = delete;
  deferred_error_page& operator=(const deferred_error_page&) = delete;
  ~deferred_error_page() { cancel(); }

  // Loads `html` in `view` as the content of `failed_uri` once the current events are handled;
  // a later call before then replaces the page that loads.
  void show(WebKitWebView* view, const std::string& html, const std::string& failed_uri);
  // Drops the page that has not started loading yet.
  void cancel();
  // Whether an error page started loading since the last call; the document that commits next is
  // that page then.
  bool take_started();

 private:
  WebKitWebView* view_ = nullptr;  // the view it loads in, not owned
  guint source_ = 0;
  std::string html_;
  std::string uri_;
  bool started_ = false;
};

// Engine workaround (WebKitGTK 2.50): a page's notification, shown by the shell through the
// desktop's notification service. The engine's own path needs its connection to the service set
// up first, and a notification shown before that was lost now and then; a call on the session bus
// of our own always goes out. It can go once the engine's own path never loses the first
// notification of a process on a newer WebKitGTK (the notification test of
// tests/e2e/test_prompts_downloads.py, run many times over, shows it).
namespace desktop_notifications {

// The view's show-notification handler: shows `notification` through the desktop's notification
// service, or leaves it to the engine when there is no session bus.
gboolean on_show(WebKitWebView*, WebKitNotification* notification, gpointer) noexcept;

}  // namespace desktop_notifications

}  // namespace tarvisk::webkit
