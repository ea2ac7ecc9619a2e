// The browser keys of a window: find on page with a find bar at the bottom, print, reload,
// back and forward. A key reaches the page first; only a key the page leaves alone (does not
// cancel in its keydown handler) acts here. Developer-tool keys are not browser keys.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/engine.h"
#include "framework/error_page.h"

namespace tarvisk::framework {

enum class browser_action {
  none,
  find,              // Ctrl+F
  find_next,         // F3
  find_previous,     // Shift+F3
  print,             // Ctrl+P
  reload,            // F5, Ctrl+R, the Reload key
  reload_no_cache,   // Ctrl+F5, Shift+F5, Ctrl+Shift+R
  back,              // Alt+Left, the Back key
  forward,           // Alt+Right, the Forward key
};

// The action of a key pressed with `modifiers` (any GDK state; only Ctrl, Shift and Alt count).
browser_action key_action(guint keyval, GdkModifierType modifiers);

// Whether the page sees a browser key before the shell acts on it, and may cancel it. Not the
// arrow keys: the engine never hands those back, cancelled or not, so Alt+Left and Alt+Right
// act before the page sees them.
bool page_gets_key_first(guint keyval);

// The action of a mouse button: 8 back, 9 forward.
browser_action button_action(guint button);

// The find bar's count, in `language`: "3 matches", "No matches".
std::string find_count_text(unsigned matches, text_language language);

class browser_keys {
 public:
  // Acts on the view that `current_view` returns (nullptr once the page is gone).
  browser_keys(GtkWidget* window, std::function<engine_view*()> current_view);
  ~browser_keys();
  browser_keys(const browser_keys&) = delete;
  browser_keys& operator=(const browser_keys&) = delete;

  // A box with the view's widget above the (hidden) find bar: what the window holds.
  GtkWidget* wrap_view(GtkWidget* view_widget);

  // The view reported the matches of the current search.
  void show_find_result(unsigned matches);

 private:
  static gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static gboolean on_view_button_press(GtkWidget*, GdkEventButton* event,
                                       gpointer self) noexcept;
  static gboolean on_entry_key_press(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static void on_search_changed(GtkSearchEntry*, gpointer self) noexcept;

  bool focus_in_view() const;
  void run(browser_action action);
  void open_find_bar();
  void close_find_bar();
  void find(find_direction direction);

  GtkWidget* window_;
  std::function<engine_view*()> current_view_;
  text_language language_;
  GtkWidget* view_widget_ = nullptr;  // weak
  GtkWidget* find_bar_ = nullptr;     // weak: the box owns it
  GtkWidget* find_entry_ = nullptr;
  GtkWidget* find_count_ = nullptr;
  // Shared with callbacks that may outlive this object (the page's selected text).
  std::shared_ptr<browser_keys*> self_;
};

}  // namespace tarvisk::framework
