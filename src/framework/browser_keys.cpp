#include "framework/browser_keys.h"

#include <array>

namespace tarvisk::framework {
namespace {

struct key_row {
  guint keyval;  // lower case
  GdkModifierType modifiers;
  browser_action action;
};

constexpr GdkModifierType kNone = static_cast<GdkModifierType>(0);
constexpr GdkModifierType kCtrl = GDK_CONTROL_MASK;
constexpr GdkModifierType kShift = GDK_SHIFT_MASK;
constexpr GdkModifierType kAlt = GDK_MOD1_MASK;
constexpr GdkModifierType kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK |
                                                                    GDK_SHIFT_MASK);

constexpr std::array kKeys{
    key_row{GDK_KEY_f, kCtrl, browser_action::find},
    key_row{GDK_KEY_F3, kNone, browser_action::find_next},
    key_row{GDK_KEY_F3, kShift, browser_action::find_previous},
    key_row{GDK_KEY_p, kCtrl, browser_action::print},
    key_row{GDK_KEY_F5, kNone, browser_action::reload},
    key_row{GDK_KEY_r, kCtrl, browser_action::reload},
    key_row{GDK_KEY_Reload, kNone, browser_action::reload},
    key_row{GDK_KEY_Refresh, kNone, browser_action::reload},
    key_row{GDK_KEY_F5, kCtrl, browser_action::reload_no_cache},
    key_row{GDK_KEY_F5, kShift, browser_action::reload_no_cache},
    key_row{GDK_KEY_r, kCtrlShift, browser_action::reload_no_cache},
    key_row{GDK_KEY_Left, kAlt, browser_action::back},
    key_row{GDK_KEY_KP_Left, kAlt, browser_action::back},
    key_row{GDK_KEY_Back, kNone, browser_action::back},
    key_row{GDK_KEY_Right, kAlt, browser_action::forward},
    key_row{GDK_KEY_KP_Right, kAlt, browser_action::forward},
    key_row{GDK_KEY_Forward, kNone, browser_action::forward},
};

}  // namespace

browser_action key_action(guint keyval, GdkModifierType modifiers) {
  auto mods = static_cast<GdkModifierType>(modifiers & (kCtrl | kShift | kAlt));
  guint key = gdk_keyval_to_lower(keyval);
  for (const key_row& row : kKeys) {
    if (row.keyval == key && row.modifiers == mods) return row.action;
  }
  return browser_action::none;
}

bool page_gets_key_first(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
      return false;
    default:
      return true;
  }
}

browser_action button_action(guint button) {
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
  if (language == text_language::zh) return matches == 0 ? "无匹配项" : count + " 个匹配项";
  if (matches == 0) return "No matches";
  return count + (matches == 1 ? " match" : " matches");
}

browser_keys::browser_keys(GtkWidget* window, std::function<engine_view*()> current_view)
    : window_(window),
      current_view_(std::move(current_view)),
      language_(user_text_language()),
      self_(std::make_shared<browser_keys*>(this)) {
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_window_key_press), this);
}

browser_keys::~browser_keys() {
  *self_ = nullptr;
  g_signal_handlers_disconnect_by_data(window_, this);
  if (view_widget_) {
    g_signal_handlers_disconnect_by_data(view_widget_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_widget_), reinterpret_cast<gpointer*>(&view_widget_));
  }
  if (find_bar_) {
    g_signal_handlers_disconnect_by_data(find_entry_, this);
    gtk_widget_hide(find_bar_);
    g_object_remove_weak_pointer(G_OBJECT(find_bar_), reinterpret_cast<gpointer*>(&find_bar_));
  }
}

GtkWidget* browser_keys::wrap_view(GtkWidget* view_widget) {
  view_widget_ = view_widget;
  g_object_add_weak_pointer(G_OBJECT(view_widget_), reinterpret_cast<gpointer*>(&view_widget_));
  // After the view's own handler: that one sends the key to the page first, and hands it back
  // here only when the page did not cancel it.
  g_signal_connect_after(view_widget, "key-press-event", G_CALLBACK(on_view_key_press), this);
  gtk_widget_add_events(view_widget, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_view_button_press), this);

  find_bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  g_object_add_weak_pointer(G_OBJECT(find_bar_), reinterpret_cast<gpointer*>(&find_bar_));
  gtk_widget_set_name(find_bar_, "find-bar");
  gtk_container_set_border_width(GTK_CONTAINER(find_bar_), 4);
  find_entry_ = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(find_entry_), 28);
  find_count_ = gtk_label_new("");
  gtk_widget_set_name(find_count_, "find-count");
  auto button = [this](const char* icon, void (*clicked)(GtkButton*, gpointer)) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_can_focus(b, FALSE);
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    g_signal_connect(b, "clicked", G_CALLBACK(clicked), this);
    return b;
  };
  GtkWidget* previous = button("go-up-symbolic", [](GtkButton*, gpointer self) {
    static_cast<browser_keys*>(self)->find(find_direction::backward);
  });
  GtkWidget* next = button("go-down-symbolic", [](GtkButton*, gpointer self) {
    static_cast<browser_keys*>(self)->find(find_direction::forward);
  });
  GtkWidget* close = button("window-close-symbolic", [](GtkButton*, gpointer self) {
    static_cast<browser_keys*>(self)->close_find_bar();
  });
  gtk_box_pack_start(GTK_BOX(find_bar_), find_entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find_bar_), find_count_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find_bar_), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(find_bar_), next, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(find_bar_), close, FALSE, FALSE, 0);
  gtk_widget_show_all(find_bar_);
  gtk_widget_hide(find_bar_);
  // Showing the window shows everything in it; the bar only when asked for.
  gtk_widget_set_no_show_all(find_bar_, TRUE);
  g_signal_connect(find_entry_, "key-press-event", G_CALLBACK(on_entry_key_press), this);
  g_signal_connect(find_entry_, "search-changed", G_CALLBACK(on_search_changed), this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), find_bar_, FALSE, FALSE, 0);
  return box;
}

void browser_keys::show_find_result(unsigned matches) {
  if (!find_bar_ || !gtk_widget_get_visible(find_bar_)) return;
  if (gtk_entry_get_text_length(GTK_ENTRY(find_entry_)) == 0) return;
  gtk_label_set_text(GTK_LABEL(find_count_), find_count_text(matches, language_).c_str());
}

bool browser_keys::focus_in_view() const {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  return view_widget_ && focus &&
         (focus == view_widget_ || gtk_widget_is_ancestor(focus, view_widget_));
}

void browser_keys::run(browser_action action) {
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
      if (!find_bar_ || !gtk_widget_get_visible(find_bar_)) {
        open_find_bar();
        return;
      }
      find(action == browser_action::find_next ? find_direction::forward
                                               : find_direction::backward);
      return;
    case browser_action::print:
      // Not from inside the key's handler: the dialog runs a loop of its own.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            browser_keys* self = *static_cast<std::shared_ptr<browser_keys*>*>(data)->get();
            if (self) {
              if (engine_view* v = self->current_view_()) v->print();
            }
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<browser_keys*>(self_),
          [](gpointer data) { delete static_cast<std::shared_ptr<browser_keys*>*>(data); });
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
  if (!gtk_widget_get_visible(find_bar_)) {
    // The page's selection becomes the text to find, unless the person has typed meanwhile;
    // asked before the bar takes the focus, which clears it. The old text is searched for only
    // then, as a search moves the selection.
    std::string before = gtk_entry_get_text(GTK_ENTRY(find_entry_));
    view->selected_text([weak = std::weak_ptr<browser_keys*>(self_), before](std::string text) {
      auto self = weak.lock();
      if (!self || !*self) return;
      browser_keys* keys = *self;
      if (!keys->find_bar_ || !gtk_widget_get_visible(keys->find_bar_) ||
          before != gtk_entry_get_text(GTK_ENTRY(keys->find_entry_)))
        return;
      if (text.empty() || text.find('\n') != std::string::npos || text == before) {
        if (!before.empty()) keys->find(find_direction::forward);
        return;
      }
      gtk_entry_set_text(GTK_ENTRY(keys->find_entry_), text.c_str());
      gtk_editable_select_region(GTK_EDITABLE(keys->find_entry_), 0, -1);
    });
  }
  gtk_widget_show(find_bar_);
  gtk_widget_grab_focus(find_entry_);
  gtk_editable_select_region(GTK_EDITABLE(find_entry_), 0, -1);
}

void browser_keys::close_find_bar() {
  if (!find_bar_ || !gtk_widget_get_visible(find_bar_)) return;
  gtk_widget_hide(find_bar_);
  gtk_label_set_text(GTK_LABEL(find_count_), "");
  if (engine_view* view = current_view_()) view->find_finish();
  if (view_widget_) gtk_widget_grab_focus(view_widget_);
}

void browser_keys::find(find_direction direction) {
  engine_view* view = current_view_();
  if (!view || !find_entry_) return;
  std::string text = gtk_entry_get_text(GTK_ENTRY(find_entry_));
  if (text.empty()) {
    view->find_finish();
    gtk_label_set_text(GTK_LABEL(find_count_), "");
    return;
  }
  view->find(text, direction);
}

gboolean browser_keys::on_window_key_press(GtkWidget*, GdkEventKey* event,
                                           gpointer data) noexcept {
  auto* self = static_cast<browser_keys*>(data);
  browser_action action = key_action(event->keyval, static_cast<GdkModifierType>(event->state));
  // A key for the page goes to the page first (see on_view_key_press).
  if (action == browser_action::none) return FALSE;
  if (self->focus_in_view() && page_gets_key_first(event->keyval)) return FALSE;
  self->run(action);
  return TRUE;
}

gboolean browser_keys::on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  auto* self = static_cast<browser_keys*>(data);
  browser_action action = key_action(event->keyval, static_cast<GdkModifierType>(event->state));
  if (action == browser_action::none) return FALSE;
  self->run(action);
  return TRUE;
}

gboolean browser_keys::on_view_button_press(GtkWidget*, GdkEventButton* event,
                                            gpointer data) noexcept {
  auto* self = static_cast<browser_keys*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  browser_action action = button_action(event->button);
  if (action == browser_action::none) return FALSE;
  self->run(action);
  return TRUE;
}

gboolean browser_keys::on_entry_key_press(GtkWidget*, GdkEventKey* event,
                                          gpointer data) noexcept {
  auto* self = static_cast<browser_keys*>(data);
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      self->find((event->state & GDK_SHIFT_MASK) ? find_direction::backward
                                                 : find_direction::forward);
      return TRUE;
    case GDK_KEY_Escape:
      self->close_find_bar();
      return TRUE;
    default:
      return FALSE;
  }
}

void browser_keys::on_search_changed(GtkSearchEntry*, gpointer data) noexcept {
  static_cast<browser_keys*>(data)->find(find_direction::forward);
}

}  // namespace tarvisk::framework
