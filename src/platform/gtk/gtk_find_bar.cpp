// The find bar below a GTK window's view: a search entry, the count of matches, previous and
// next, and close.
#include "platform/gtk/gtk_find_bar.h"

#include <string>

#include "platform/gtk/gtk_window.h"

namespace tarvisk::platform {
namespace {

// Builds a row of GTK widgets once, in the constructor, and afterwards only shows, hides and
// updates it. The window side drives it through the find_bar methods, while clicks, key presses
// and edits come in through static callbacks that get `this` as their data and pass the event on
// to client_. With no client set, those events go nowhere. The free functions at the end hand out
// the concrete class's widget and focus target by an unchecked cast from find_bar.
class gtk_find_bar final : public find_bar {
 public:
  gtk_find_bar() {
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // Ours until the window goes, whether or not a view was ever hosted beside it.
    g_object_ref_sink(bar_);
    gtk_widget_set_name(bar_, "find-bar");
    gtk_container_set_border_width(GTK_CONTAINER(bar_), 4);
    entry_ = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 28);
    count_ = gtk_label_new("");
    gtk_widget_set_name(count_, "find-count");
    // Passes `this` as the signal's data, since the handlers are plain function pointers and
    // cannot capture it.
    auto button = [this](const char* icon, void (*clicked)(GtkButton*, gpointer)) {
      GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
      // A click leaves the keyboard focus where it was, so typing in the entry can go on.
      gtk_widget_set_can_focus(b, FALSE);
      gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
      g_signal_connect(b, "clicked", G_CALLBACK(clicked), this);
      return b;
    };
    GtkWidget* previous = button("go-up-symbolic", [](GtkButton*, gpointer self) {
      if (auto* c = static_cast<gtk_find_bar*>(self)->client_) c->on_find_step(true);
    });
    GtkWidget* next = button("go-down-symbolic", [](GtkButton*, gpointer self) {
      if (auto* c = static_cast<gtk_find_bar*>(self)->client_) c->on_find_step(false);
    });
    GtkWidget* close = button("window-close-symbolic", [](GtkButton*, gpointer self) {
      if (auto* c = static_cast<gtk_find_bar*>(self)->client_) c->on_find_close();
    });
    gtk_box_pack_start(GTK_BOX(bar_), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_), count_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_), next, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(bar_), close, FALSE, FALSE, 0);
    // Marks the children visible once, so that show() need only show the box. This has to come
    // before no-show-all is set, after which the call would do nothing.
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    // Showing the window shows everything in it; the bar only when asked for.
    gtk_widget_set_no_show_all(bar_, TRUE);
    // Runs ahead of the entry's own key handling, so a TRUE from the handler keeps the key from
    // the entry.
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key_press), this);
    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
  }

  ~gtk_find_bar() override {
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_object_unref(bar_);
  }
  gtk_find_bar(const gtk_find_bar&) = delete;
  gtk_find_bar& operator=(const gtk_find_bar&) = delete;

  GtkWidget* widget() const { return bar_; }
  void set_focus_target(GtkWidget* view) { view_ = view; }

  void set_client(find_bar_client* client) override { client_ = client; }
  bool visible() const override { return gtk_widget_get_visible(bar_); }
  void show() override {
    gtk_widget_show(bar_);
    gtk_widget_grab_focus(entry_);
    // Selects the whole of the last search, so that typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  }
  void hide() override {
    gtk_widget_hide(bar_);
    if (view_) gtk_widget_grab_focus(view_);
  }
  std::string text() const override { return gtk_entry_get_text(GTK_ENTRY(entry_)); }
  void set_text(const std::string& text) override {
    // GTK ignores a text equal to the present one; a different one also raises search-changed
    // after the entry's short delay, so the client hears of it as if it had been typed.
    gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  }
  void set_count(const std::string& text) override {
    gtk_label_set_text(GTK_LABEL(count_), text.c_str());
  }

 private:
  static gboolean on_entry_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    auto* self = static_cast<gtk_find_bar*>(data);
    if (!self->client_) return FALSE;
    key_event pressed = gtk::key_from_gdk(event->keyval, static_cast<GdkModifierType>(event->state));
    switch (pressed.key) {
      case key::enter:
        // Enter alone steps forward and Shift+Enter back, with the same true for "previous" as the
        // up button. The keypad's Enter arrives as key::enter too.
        self->client_->on_find_step(pressed.held.shift);
        return TRUE;
      case key::escape:
        self->client_->on_find_close();
        return TRUE;
      default:
        return FALSE;
    }
  }
  static void on_search_changed(GtkSearchEntry*, gpointer data) noexcept {
    if (auto* c = static_cast<gtk_find_bar*>(data)->client_) c->on_find_changed();
  }

  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* count_;
  // Held without a reference: it has to stay valid, or be set to nullptr, before the next hide().
  GtkWidget* view_ = nullptr;
  find_bar_client* client_ = nullptr;
};

}  // namespace

namespace gtk {

std::unique_ptr<find_bar> make_find_bar() { return std::make_unique<gtk_find_bar>(); }

GtkWidget* widget_of(find_bar& bar) { return static_cast<gtk_find_bar&>(bar).widget(); }

void set_focus_target(find_bar& bar, GtkWidget* view) {
  static_cast<gtk_find_bar&>(bar).set_focus_target(view);
}

}  // namespace gtk
}  // namespace tarvisk::platform
