/*
 * Turns key presses and mouse buttons into browser actions and carries them out on the window's
 * current view. A table lookup names the action, and run() performs it. A key may arrive twice:
 * on_window_key declines it while the view has the focus and the page is due to see it first, and
 * on_view_key then acts on it. Searches take their text from the find bar, whose edits and steps
 * come back through the client callbacks. Work that finishes later holds a weak reference to self_
 * and checks it before touching the object.
 */
#include "framework/browser_keys.h"

#include <array>

namespace tarvisk::framework {
namespace {

using platform::key;

// The defaulted comparison covers all three flags, so a table row matches only the exact
// combination held.
struct held {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const held&) const = default;
};

struct key_row {
  platform::key key;
  held modifiers;
  browser_action action;
};

constexpr held kNone{};
constexpr held kCtrl{.ctrl = true};
constexpr held kShift{.shift = true};
constexpr held kAlt{.alt = true};
constexpr held kCtrlShift{.ctrl = true, .shift = true};

// No pair of key and modifiers occurs twice here, so the order of rows does not matter. The lookup
// stops at the first match, so a second row for the same pair would not be reached.
constexpr std::array kKeys{
    key_row{key::f, kCtrl, browser_action::find},
    key_row{key::f3, kNone, browser_action::find_next},
    key_row{key::f3, kShift, browser_action::find_previous},
    key_row{key::p, kCtrl, browser_action::print},
    key_row{key::f5, kNone, browser_action::reload},
    key_row{key::r, kCtrl, browser_action::reload},
    key_row{key::browser_reload, kNone, browser_action::reload},
    key_row{key::browser_refresh, kNone, browser_action::reload},
    key_row{key::f5, kCtrl, browser_action::reload_no_cache},
    key_row{key::f5, kShift, browser_action::reload_no_cache},
    key_row{key::r, kCtrlShift, browser_action::reload_no_cache},
    key_row{key::left, kAlt, browser_action::back},
    key_row{key::keypad_left, kAlt, browser_action::back},
    key_row{key::browser_back, kNone, browser_action::back},
    key_row{key::right, kAlt, browser_action::forward},
    key_row{key::keypad_right, kAlt, browser_action::forward},
    key_row{key::browser_forward, kNone, browser_action::forward},
};

}  // namespace

browser_action key_action(const platform::key_event& event) {
  if (event.key == key::other) return browser_action::none;
  const held mods{event.held.ctrl, event.held.shift, event.held.alt};
  for (const key_row& row : kKeys) {
    // Extra modifiers are not ignored: Ctrl+R reloads, Ctrl+Shift+R reloads without the cache, and
    // Ctrl+Shift+F matches no row and gives none.
    if (row.key == event.key && row.modifiers == mods) return row.action;
  }
  return browser_action::none;
}

bool page_gets_key_first(platform::key pressed) {
  // Modifiers are not looked at. The caller has already found an action for the key, and the table
  // lists these four only with Alt.
  switch (pressed) {
    case key::left:
    case key::right:
    case key::keypad_left:
    case key::keypad_right:
      return false;
    default:
      return true;
  }
}

browser_action button_action(unsigned button) {
  switch (button) {
    case 8:
      return browser_action::back;
    case 9:
      return browser_action::forward;
    default:
      return browser_action::none;
  }
}

std::string find_count_text(unsigned matches, text_language language) {
  std::string count = std::to_string(matches);
  // Chinese uses one form for any count above zero, while English sets 1 apart: 0 gives "No
  // matches", 1 gives "1 match", 3 gives "3 matches".
  if (language == text_language::zh) return matches == 0 ? "无匹配项" : count + " 个匹配项";
  if (matches == 0) return "No matches";
  return count + (matches == 1 ? " match" : " matches");
}

browser_keys::browser_keys(platform::native_window& window,
                           std::function<engine_view*()> current_view, bool find_bar)
    : window_(window),
      current_view_(std::move(current_view)),
      language_(user_text_language()),
      find_bar_(find_bar ? window.find_bar() : nullptr),
      self_(std::make_shared<browser_keys*>(this)) {
  // The bar belongs to the window and keeps this pointer, so the destructor has to take it back.
  if (find_bar_) find_bar_->set_client(this);
}

browser_keys::~browser_keys() {
  *self_ = nullptr;
  if (find_bar_) find_bar_->set_client(nullptr);
}

// A count can arrive after the bar was closed or its text emptied; showing it then would describe
// a search that is over.
void browser_keys::show_find_result(unsigned matches) {
  if (!find_bar_ || !find_bar_->visible()) return;
  if (find_bar_->text().empty()) return;
  find_bar_->set_count(find_count_text(matches, language_));
}

void browser_keys::run(browser_action action) {
  // The view is asked for on each action, as the page may have gone since the last one; without a
  // view the action is dropped.
  engine_view* view = current_view_();
  if (!view) return;
  switch (action) {
    case browser_action::none:
      return;
    case browser_action::find:
      open_find_bar();
      return;
    case browser_action::find_next:
    case browser_action::find_previous:
      // With the bar hidden there is no visible text to step through, so F3 and Shift+F3 open it
      // as Ctrl+F does.
      if (!find_bar_ || !find_bar_->visible()) {
        open_find_bar();
        return;
      }
      find(action == browser_action::find_next ? find_direction::forward
                                               : find_direction::backward);
      return;
    case browser_action::print:
      // Not from inside the key's handler: the dialog runs a loop of its own.
      platform::post([weak = std::weak_ptr<browser_keys*>(self_)] {
        auto self = weak.lock();
        if (!self || !*self) return;
        // The view is fetched again because the one run() saw may be gone by the time the posted
        // task runs.
        if (engine_view* v = (*self)->current_view_()) v->print();
      });
      return;
    case browser_action::reload:
      view->reload(false);
      return;
    case browser_action::reload_no_cache:
      view->reload(true);
      return;
    case browser_action::back:
      view->go_back();
      return;
    case browser_action::forward:
      view->go_forward();
      return;
  }
}

void browser_keys::open_find_bar() {
  if (!find_bar_) return;
  engine_view* view = current_view_();
  if (!view) return;
  if (!find_bar_->visible()) {
    // The page's selection becomes the text to find, unless the person has typed meanwhile;
    // asked before the bar takes the focus, which clears it. The old text is searched for only
    // then, as a search moves the selection.
    std::string before = find_bar_->text();
    view->selected_text([weak = std::weak_ptr<browser_keys*>(self_), before](std::string text) {
      auto self = weak.lock();
      if (!self || !*self) return;
      browser_keys* keys = *self;
      // The selection may arrive late. It is dropped if the bar was closed or its text no longer
      // equals the copy taken before asking.
      if (!keys->find_bar_ || !keys->find_bar_->visible() || before != keys->find_bar_->text())
        return;
      // A selection that is empty, spans lines or equals the old text does not replace it; the old
      // text, if there is any, is searched for again.
      if (text.empty() || text.find('\n') != std::string::npos || text == before) {
        if (!before.empty()) keys->find(find_direction::forward);
        return;
      }
      keys->find_bar_->set_text(text);
    });
  }
  find_bar_->show();
}

void browser_keys::close_find_bar() {
  if (!find_bar_ || !find_bar_->visible()) return;
  find_bar_->set_count("");
  if (engine_find* search = current_search()) search->find_finish();
  find_bar_->hide();
}

engine_find* browser_keys::current_search() {
  engine_view* view = current_view_();
  return view ? view->finder() : nullptr;
}

void browser_keys::find(find_direction direction) {
  engine_find* search = current_search();
  if (!search || !find_bar_) return;
  std::string text = find_bar_->text();
  if (text.empty()) {
    // Emptying the text ends the running search, so neither matches nor a count stay behind from
    // the earlier text.
    search->find_finish();
    find_bar_->set_count("");
    return;
  }
  search->find(text, direction);
}

bool browser_keys::on_window_key(const platform::key_event& event) {
  browser_action action = key_action(event);
  // A key for the page goes to the page first (see on_view_key).
  if (action == browser_action::none) return false;
  // With the focus in the view, Ctrl+F is left for on_view_key, but Alt+Left acts here. With the
  // focus elsewhere, such as in the find bar, both act here.
  if (window_.view_has_focus() && page_gets_key_first(event.key)) return false;
  run(action);
  return true;
}

bool browser_keys::on_view_key(const platform::key_event& event) {
  browser_action action = key_action(event);
  if (action == browser_action::none) return false;
  run(action);
  return true;
}

bool browser_keys::on_view_button(unsigned button) {
  browser_action action = button_action(button);
  if (action == browser_action::none) return false;
  run(action);
  return true;
}

void browser_keys::on_find_changed() { find(find_direction::forward); }

void browser_keys::on_find_step(bool backward) {
  find(backward ? find_direction::backward : find_direction::forward);
}

void browser_keys::on_find_close() { close_find_bar(); }

}  // namespace tarvisk::framework
