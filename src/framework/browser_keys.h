// The browser keys of a window: find on page with a find bar at the bottom, print, reload,
// back and forward. A key reaches the page first; only a key the page leaves alone (does not
// cancel in its keydown handler) acts here. Developer-tool keys are not browser keys.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/engine.h"
#include "framework/error_page.h"
#include "platform/platform.h"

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

// The action of a key (only Ctrl, Shift and Alt count of the modifiers held).
browser_action key_action(const platform::key_event& event);

// Whether the page sees a browser key before the shell acts on it, and may cancel it. Not the
// arrow keys: the engine never hands those back, cancelled or not, so Alt+Left and Alt+Right
// act before the page sees them.
bool page_gets_key_first(platform::key key);

// The action of a mouse button: 8 back, 9 forward.
browser_action button_action(unsigned button);

// The find bar's count, in `language`: "3 matches", "No matches".
std::string find_count_text(unsigned matches, text_language language);

class browser_keys final : public platform::find_bar_client {
 public:
  // Acts on the view that `current_view` returns (nullptr once the page is gone), with the find
  // bar of `window` where the platform has one and `find_bar` asks for it (the engine leaves the
  // find bar to the host).
  browser_keys(platform::native_window& window, std::function<engine_view*()> current_view,
               bool find_bar);
  ~browser_keys() override;
  browser_keys(const browser_keys&) = delete;
  browser_keys& operator=(const browser_keys&) = delete;

  // The window's input; true when a browser key or button acted.
  bool on_window_key(const platform::key_event& event);
  bool on_view_key(const platform::key_event& event);
  bool on_view_button(unsigned button);

  // The view reported the matches of the current search.
  void show_find_result(unsigned matches);

 private:
  void on_find_changed() override;
  void on_find_step(bool backward) override;
  void on_find_close() override;

  void run(browser_action action);
  void open_find_bar();
  void close_find_bar();
  void find(find_direction direction);
  // The current view's search; nullptr once the page is gone.
  engine_find* current_search();

  platform::native_window& window_;
  std::function<engine_view*()> current_view_;
  text_language language_;
  platform::find_bar* find_bar_;  // the window's; nullptr where there is none
  // Shared with callbacks that may outlive this object (the page's selected text).
  std::shared_ptr<browser_keys*> self_;
};

}  // namespace tarvisk::framework
