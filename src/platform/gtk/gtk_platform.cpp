// The platform on GTK 3: the GLib main loop, GtkWindows and GDK's input.
#include "platform/gtk/gtk_window.h"

#include "platform/gtk/certificate_dialogs.h"
#include "platform/gtk/system_icon.h"

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <string>

namespace tarvisk::platform {
namespace gtk {
namespace {

struct key_row {
  guint keyval;
  key value;
};

constexpr std::array kKeys{
    key_row{GDK_KEY_f, key::f},
    key_row{GDK_KEY_p, key::p},
    key_row{GDK_KEY_r, key::r},
    key_row{GDK_KEY_0, key::digit_0},
    key_row{GDK_KEY_plus, key::plus},
    key_row{GDK_KEY_equal, key::equal},
    key_row{GDK_KEY_minus, key::minus},
    key_row{GDK_KEY_underscore, key::underscore},
    key_row{GDK_KEY_KP_Add, key::keypad_add},
    key_row{GDK_KEY_KP_Subtract, key::keypad_subtract},
    key_row{GDK_KEY_KP_0, key::keypad_0},
    key_row{GDK_KEY_KP_Insert, key::keypad_insert},
    key_row{GDK_KEY_F3, key::f3},
    key_row{GDK_KEY_F5, key::f5},
    key_row{GDK_KEY_Left, key::left},
    key_row{GDK_KEY_Right, key::right},
    key_row{GDK_KEY_KP_Left, key::keypad_left},
    key_row{GDK_KEY_KP_Right, key::keypad_right},
    key_row{GDK_KEY_Back, key::browser_back},
    key_row{GDK_KEY_Forward, key::browser_forward},
    key_row{GDK_KEY_Reload, key::browser_reload},
    key_row{GDK_KEY_Refresh, key::browser_refresh},
    key_row{GDK_KEY_Return, key::enter},
    key_row{GDK_KEY_KP_Enter, key::enter},
    key_row{GDK_KEY_ISO_Enter, key::enter},
    key_row{GDK_KEY_Escape, key::escape},
};

}  // namespace

modifiers modifiers_from_gdk(GdkModifierType state) {
  return {(state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
          (state & GDK_MOD1_MASK) != 0,
          (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0};
}

namespace {

logical_rect rect_of(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

// GDK's rectangles are application pixels already: the logical pixels of the platform.
std::optional<monitor> monitor_of(GdkMonitor* gdk) {
  if (!gdk) return std::nullopt;
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(gdk, &area);
  gdk_monitor_get_workarea(gdk, &work);
  const char* model = gdk_monitor_get_model(gdk);
  return monitor{model ? std::optional<std::string>(model) : std::nullopt, rect_of(area),
                 rect_of(work), static_cast<double>(gdk_monitor_get_scale_factor(gdk))};
}

GdkDevice* pointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

key_event key_from_gdk(guint keyval, GdkModifierType state) {
  guint lower = gdk_keyval_to_lower(keyval);
  key value = key::other;
  for (const key_row& row : kKeys)
    if (row.keyval == lower) value = row.value;
  return {value, modifiers_from_gdk(state)};
}

}  // namespace gtk

namespace {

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
    auto button = [this](const char* icon, void (*clicked)(GtkButton*, gpointer)) {
      GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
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
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    // Showing the window shows everything in it; the bar only when asked for.
    gtk_widget_set_no_show_all(bar_, TRUE);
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
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  }
  void hide() override {
    gtk_widget_hide(bar_);
    if (view_) gtk_widget_grab_focus(view_);
  }
  std::string text() const override { return gtk_entry_get_text(GTK_ENTRY(entry_)); }
  void set_text(const std::string& text) override {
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
  GtkWidget* view_ = nullptr;
  find_bar_client* client_ = nullptr;
};

// An info bar with the question and Allow / Block. It takes no focus of its own, so the page
// keeps the keyboard; the window's Esc reaches the client through the window's keys.
class gtk_prompt_bar final : public prompt_bar {
 public:
  gtk_prompt_bar() {
    bar_ = gtk_info_bar_new();
    g_object_ref_sink(bar_);
    gtk_widget_set_name(bar_, "prompt-bar");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_QUESTION);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar_), TRUE);
    text_ = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(text_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(text_), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), text_);
    allow_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "Allow", GTK_RESPONSE_ACCEPT);
    block_ = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "Block", GTK_RESPONSE_REJECT);
    g_signal_connect(bar_, "response", G_CALLBACK(on_response), this);
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);
  }
  ~gtk_prompt_bar() override {
    g_signal_handlers_disconnect_by_data(bar_, this);
    g_object_unref(bar_);
  }
  gtk_prompt_bar(const gtk_prompt_bar&) = delete;
  gtk_prompt_bar& operator=(const gtk_prompt_bar&) = delete;

  GtkWidget* widget() const { return bar_; }

  void set_client(prompt_bar_client* client) override { client_ = client; }
  bool visible() const override { return gtk_widget_get_visible(bar_); }
  void show(const std::string& text, const std::string& allow,
            const std::string& block) override {
    gtk_label_set_text(GTK_LABEL(text_), text.c_str());
    for (auto [button, label] : {std::pair{allow_, &allow}, std::pair{block_, &block}}) {
      gtk_button_set_label(GTK_BUTTON(button), label->c_str());
      gtk_widget_set_visible(button, !label->empty());
    }
    gtk_widget_show(bar_);
  }
  void hide() override { gtk_widget_hide(bar_); }

 private:
  static void on_response(GtkInfoBar*, gint response, gpointer data) noexcept {
    auto* self = static_cast<gtk_prompt_bar*>(data);
    // The close button and Esc inside the bar answer GTK_RESPONSE_CLOSE: a block.
    if (self->client_) self->client_->on_prompt_answer(response == GTK_RESPONSE_ACCEPT);
  }

  GtkWidget* bar_;
  GtkWidget* text_;
  GtkWidget* allow_;
  GtkWidget* block_;
  prompt_bar_client* client_ = nullptr;
};

// Rows of downloads above a close button, at the bottom of the window.
class gtk_download_bar final : public download_bar {
 public:
  gtk_download_bar() {
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    g_object_ref_sink(bar_);
    gtk_widget_set_name(bar_, "download-bar");
    gtk_container_set_border_width(GTK_CONTAINER(bar_), 4);
    rows_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    close_ = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_can_focus(close_, FALSE);
    gtk_button_set_relief(GTK_BUTTON(close_), GTK_RELIEF_NONE);
    gtk_widget_set_valign(close_, GTK_ALIGN_START);
    g_signal_connect(close_, "clicked", G_CALLBACK(on_close_clicked), this);
    gtk_box_pack_start(GTK_BOX(bar_), rows_box_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(bar_), close_, FALSE, FALSE, 0);
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);
  }
  ~gtk_download_bar() override {
    g_signal_handlers_disconnect_by_data(close_, this);
    for (auto& [id, row] : rows_) disconnect(row);
    g_object_unref(bar_);
  }
  gtk_download_bar(const gtk_download_bar&) = delete;
  gtk_download_bar& operator=(const gtk_download_bar&) = delete;

  GtkWidget* widget() const { return bar_; }

  void set_client(download_bar_client* client) override { client_ = client; }
  bool visible() const override { return gtk_widget_get_visible(bar_); }
  void show() override { gtk_widget_show(bar_); }
  void hide() override { gtk_widget_hide(bar_); }

  void set_row(unsigned id, const download_row& content) override {
    auto found = rows_.find(id);
    if (found == rows_.end()) found = rows_.emplace(id, make_row()).first;
    row& r = found->second;
    gtk_label_set_text(GTK_LABEL(r.name), content.name.c_str());
    gtk_label_set_text(GTK_LABEL(r.status), content.status.c_str());
    if (content.fraction) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(r.progress), *content.fraction);
      gtk_widget_show(r.progress);
    } else {
      gtk_widget_hide(r.progress);
    }
    gtk_widget_set_tooltip_text(close_, content.close_label.c_str());
    atk_object_set_name(gtk_widget_get_accessible(close_), content.close_label.c_str());
    // Buttons change with the download's state only; progress leaves them alone, so a click
    // always lands on the button it began on.
    if (same_buttons(r, content.buttons)) return;
    for (GtkWidget* button : r.buttons) gtk_widget_destroy(button);
    r.buttons.clear();
    r.shown_buttons = content.buttons;
    for (const download_row::button& b : content.buttons) {
      GtkWidget* button = gtk_button_new_with_label(b.label.c_str());
      g_object_set_data(G_OBJECT(button), "tarvisk-download-id", GUINT_TO_POINTER(id));
      g_object_set_data(G_OBJECT(button), "tarvisk-download-action",
                        GINT_TO_POINTER(b.action));
      g_signal_connect(button, "clicked", G_CALLBACK(on_button_clicked), this);
      gtk_box_pack_start(GTK_BOX(r.box), button, FALSE, FALSE, 0);
      gtk_widget_show(button);
      r.buttons.push_back(button);
    }
  }

  void remove_row(unsigned id) override {
    auto found = rows_.find(id);
    if (found == rows_.end()) return;
    disconnect(found->second);
    gtk_widget_destroy(found->second.box);
    rows_.erase(found);
  }

 private:
  struct row {
    GtkWidget* box = nullptr;
    GtkWidget* name = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* progress = nullptr;
    std::vector<GtkWidget*> buttons;
    std::vector<download_row::button> shown_buttons;
  };

  static bool same_buttons(const row& r, const std::vector<download_row::button>& wanted) {
    if (r.buttons.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (r.shown_buttons[i].action != wanted[i].action ||
          r.shown_buttons[i].label != wanted[i].label)
        return false;
    }
    return true;
  }

  row make_row() {
    row r;
    r.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    r.name = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(r.name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(r.name), 40);
    r.status = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(r.status), "dim-label");
    r.progress = gtk_progress_bar_new();
    gtk_widget_set_valign(r.progress, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(r.progress, 120, -1);
    gtk_box_pack_start(GTK_BOX(r.box), r.name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(r.box), r.progress, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(r.box), r.status, FALSE, FALSE, 0);
    gtk_widget_show_all(r.box);
    gtk_box_pack_start(GTK_BOX(rows_box_), r.box, FALSE, FALSE, 0);
    return r;
  }

  void disconnect(row& r) {
    for (GtkWidget* button : r.buttons) g_signal_handlers_disconnect_by_data(button, this);
  }

  static void on_button_clicked(GtkButton* button, gpointer data) noexcept {
    auto* self = static_cast<gtk_download_bar*>(data);
    if (!self->client_) return;
    const unsigned id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "tarvisk-download-id"));
    const int action =
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tarvisk-download-action"));
    // The client may replace the row, and this button with it: the call comes once GTK is done
    // with the click.
    platform::post([alive = std::weak_ptr<bool>(self->alive_), self, id, action] {
      if (alive.lock() && self->client_) self->client_->on_download_action(id, action);
    });
  }
  static void on_close_clicked(GtkButton*, gpointer data) noexcept {
    if (auto* c = static_cast<gtk_download_bar*>(data)->client_) c->on_download_bar_close();
  }

  GtkWidget* bar_;
  GtkWidget* rows_box_;
  GtkWidget* close_;
  std::map<unsigned, row> rows_;
  download_bar_client* client_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class gtk_native_window final : public native_window {
 public:
  explicit gtk_native_window(native_window_client& client)
      : client_(client),
        find_bar_(std::make_unique<gtk_find_bar>()),
        prompt_bar_(std::make_unique<gtk_prompt_bar>()),
        download_bar_(std::make_unique<gtk_download_bar>()) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  }

  ~gtk_native_window() override {
    certificate_dialogs_.reset();
    if (!window_) return;
    // Destroyed by its owner rather than by GTK: the client hears nothing of it.
    disconnect_view();
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  GtkBox* content() const { return GTK_BOX(content_); }

  void set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  void set_inner_size(logical_size size) override {
    // GTK's application pixels are logical pixels: GTK applies the monitor's scale itself.
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    if (gtk_widget_get_visible(window_)) gtk_window_resize(GTK_WINDOW(window_), width, height);
  }
  void set_position(logical_point position) override {
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x),
                    static_cast<int>(position.y));
  }
  void set_resizable(bool resizable) override {
    gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
  }
  status set_icon(const context::window_icon& icon) override {
    result<gtk::pixbuf_ptr> pixbuf = gtk::make_system_icon(icon);
    if (!pixbuf) return pixbuf.failure();
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.value().get());
    icon_ = icon;
    return ok_status();
  }

  void host_view(native_view view, bool zoom_input) override {
    remove_view();
    view_ = gtk::widget_of(view);
    // A view with nothing to show (a test's) leaves the window empty.
    if (!view_) return;
    // After the view's own handler: that one gives the key to the page first, and hands it back
    // here only when the page did not cancel it.
    g_signal_connect_after(view_, "key-press-event", G_CALLBACK(on_view_key_press), this);
    gtk_widget_add_events(view_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_button_press), this);
    if (zoom_input) {
      gtk_widget_add_events(view_, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
      // Connected before the view's own handlers run, so a zooming wheel never scrolls the page.
      g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
      pinch_ = gtk_gesture_zoom_new(view_);
      gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch_), GTK_PHASE_CAPTURE);
      g_signal_connect(pinch_, "begin", G_CALLBACK(on_pinch_begin), this);
      g_signal_connect(pinch_, "scale-changed", G_CALLBACK(on_pinch_scale), this);
    }
    find_bar_->set_focus_target(view_);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (GtkWidget* bar : {prompt_bar_->widget(), find_bar_->widget(), download_bar_->widget()})
      if (GtkWidget* old = gtk_widget_get_parent(bar)) gtk_container_remove(GTK_CONTAINER(old), bar);
    // The bars sit in boxes of their own above and below the view, which fullscreen hides
    // without touching the bars' own state.
    for (GtkWidget* old : {top_bars_, bottom_bars_})
      if (old) gtk_widget_destroy(old);
    top_bars_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    bottom_bars_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(top_bars_), prompt_bar_->widget(), FALSE, FALSE, 0);
    // The download bar lowest, the find bar above it.
    gtk_box_pack_start(GTK_BOX(bottom_bars_), find_bar_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bottom_bars_), download_bar_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), top_bars_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), bottom_bars_, FALSE, FALSE, 0);
    for (GtkWidget* bars : {top_bars_, bottom_bars_}) {
      gtk_widget_set_visible(bars, !bars_hidden_);
      gtk_widget_set_no_show_all(bars, TRUE);
    }
    gtk_box_pack_end(GTK_BOX(content_), box, TRUE, TRUE, 0);
  }

  void remove_view() override {
    if (!view_) return;
    GtkWidget* view = view_;
    disconnect_view();
    gtk_widget_hide(find_bar_->widget());
    gtk_widget_hide(prompt_bar_->widget());
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view)), view);
    set_bars_hidden(false);
  }

  void set_bars_hidden(bool hidden) override {
    bars_hidden_ = hidden;
    for (GtkWidget* bars : {top_bars_, bottom_bars_})
      if (bars) gtk_widget_set_visible(bars, !hidden);
  }

  void show() override {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    if (view_) gtk_widget_grab_focus(view_);
  }
  void close() override {
    if (gtk_widget_get_realized(window_))
      gtk_window_close(GTK_WINDOW(window_));
    else
      gtk_widget_destroy(window_);
  }
  void destroy() override { gtk_widget_destroy(window_); }

  std::string title() const override {
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title ? title : "";
  }
  bool visible() const override { return gtk_widget_get_visible(window_); }
  logical_size inner_size() const override {
    int width = 0, height = 0;
    if (gtk_widget_get_visible(window_))
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    else
      gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
    return {static_cast<double>(width), static_cast<double>(height)};
  }
  logical_point position() const override {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
  const context::window_icon* icon() const override { return icon_ ? &*icon_ : nullptr; }
  bool view_has_focus() const override {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    return view_ && focus && (focus == view_ || gtk_widget_is_ancestor(focus, view_));
  }
  platform::find_bar* find_bar() override { return find_bar_.get(); }
  platform::prompt_bar* prompt_bar() override { return prompt_bar_.get(); }
  platform::download_bar* download_bar() override { return download_bar_.get(); }
  platform::certificate_dialogs* certificate_dialogs() override {
    if (!certificate_dialogs_)
      certificate_dialogs_ = gtk::create_certificate_dialogs(GTK_WINDOW(window_));
    return certificate_dialogs_.get();
  }

  logical_point inner_position() const override {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(window_))
      gdk_window_get_origin(gdk, &x, &y);
    else
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }
  logical_rect outer_bounds() const override {
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
      gdk_window_get_frame_extents(gdk, &frame);
    } else {
      gtk_window_get_position(GTK_WINDOW(window_), &frame.x, &frame.y);
      gtk_window_get_size(GTK_WINDOW(window_), &frame.width, &frame.height);
    }
    if (std::optional<GdkRectangle> drawn = drawn_frame()) {
      frame.width = drawn->width;
      frame.height = drawn->height;
    }
    return gtk::rect_of(frame);
  }
  // A frame GTK draws itself (always on Wayland) lies inside an invisible shadow that is part of
  // the window's surface, and of its frame extents, but not of the window the user sees: that
  // one is the title bar and the content together, the window's children.
  std::optional<GdkRectangle> drawn_frame() const {
    if (!gtk_widget_get_realized(window_) ||
        !gtk_style_context_has_class(gtk_widget_get_style_context(window_), "csd"))
      return std::nullopt;
    std::optional<GdkRectangle> drawn;
    gtk_container_forall(
        GTK_CONTAINER(window_),
        [](GtkWidget* child, gpointer data) {
          if (!gtk_widget_get_visible(child)) return;
          auto& area = *static_cast<std::optional<GdkRectangle>*>(data);
          GdkRectangle box{};
          gtk_widget_get_allocation(child, &box);
          if (area)
            gdk_rectangle_union(&*area, &box, &*area);
          else
            area = box;
        },
        &drawn);
    return drawn;
  }
  window_states states() const override {
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    window_states out;
    out.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    out.closable = gtk_window_get_deletable(w);
    out.decorated = gtk_window_get_decorated(w);
    out.enabled = gtk_widget_get_sensitive(window_);
    out.focused = gtk_window_has_toplevel_focus(w);
    out.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    // GTK offers maximizing exactly when the window can be resized.
    out.maximizable = gtk_window_get_resizable(w);
    out.maximized = gtk_window_is_maximized(w);
    // A normal top-level window can always be minimized; GTK has no switch for it.
    out.minimizable = gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL;
    out.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    out.resizable = gtk_window_get_resizable(w);
    out.visible = gtk_widget_is_visible(window_);
    return out;
  }
  std::optional<monitor> current_monitor() const override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::nullopt;
    return gtk::monitor_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
  }
  std::optional<logical_rect> view_bounds() const override {
    if (!view_) return std::nullopt;
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view_, window_, 0, 0, &x, &y);
    return logical_rect{static_cast<double>(x), static_cast<double>(y),
                        static_cast<double>(gtk_widget_get_allocated_width(view_)),
                        static_cast<double>(gtk_widget_get_allocated_height(view_))};
  }
  void toggle_maximize() override {
    GtkWindow* w = GTK_WINDOW(window_);
    if (!gtk_window_get_resizable(w)) return;
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  }
  status start_move() override {
    GdkDevice* device = gtk::pointer();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!device || !gdk) return error{"the window is not shown"};
    GdkModifierType mask{};
    gdk_device_get_state(device, gdk, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return error{"the primary button is not pressed"};
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
    return ok_status();
  }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    return static_cast<gtk_native_window*>(data)->client_.on_close_requested() ? FALSE : TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) noexcept {
    auto* self = static_cast<gtk_native_window*>(data);
    // The widgets are still there while the signal runs; GTK takes them down after it.
    self->disconnect_view();
    g_signal_handlers_disconnect_by_data(self->window_, self);
    self->window_ = nullptr;
    self->client_.on_destroyed();
  }
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    return static_cast<gtk_native_window*>(data)->client_.on_key(
        gtk::key_from_gdk(event->keyval, static_cast<GdkModifierType>(event->state)));
  }
  static gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    return static_cast<gtk_native_window*>(data)->client_.on_view_key(
        gtk::key_from_gdk(event->keyval, static_cast<GdkModifierType>(event->state)));
  }
  static gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    return static_cast<gtk_native_window*>(data)->client_.on_view_button(event->button);
  }
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept {
    wheel_event wheel;
    switch (event->direction) {
      case GDK_SCROLL_UP:
        wheel.type = wheel_event::kind::up;
        break;
      case GDK_SCROLL_DOWN:
        wheel.type = wheel_event::kind::down;
        break;
      case GDK_SCROLL_SMOOTH:
        wheel.type = wheel_event::kind::smooth;
        wheel.delta_y = event->delta_y;
        break;
      default:
        break;
    }
    wheel.held = gtk::modifiers_from_gdk(static_cast<GdkModifierType>(event->state));
    return static_cast<gtk_native_window*>(data)->client_.on_view_wheel(wheel);
  }
  static void on_pinch_begin(GtkGesture*, GdkEventSequence*, gpointer data) noexcept {
    static_cast<gtk_native_window*>(data)->client_.on_pinch_begin();
  }
  static void on_pinch_scale(GtkGestureZoom*, gdouble scale, gpointer data) noexcept {
    static_cast<gtk_native_window*>(data)->client_.on_pinch(scale);
  }

  // The view's input reaches the client no more; the view stays where it is.
  void disconnect_view() {
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    if (pinch_) {
      g_signal_handlers_disconnect_by_data(pinch_, this);
      g_object_unref(pinch_);
      pinch_ = nullptr;
    }
    find_bar_->set_focus_target(nullptr);
    view_ = nullptr;
  }

  native_window_client& client_;
  GtkWidget* window_ = nullptr;   // nullptr once GTK destroyed it
  GtkWidget* content_ = nullptr;  // a vertical box: a menu bar, if any, above the view
  GtkWidget* view_ = nullptr;
  GtkGesture* pinch_ = nullptr;
  std::unique_ptr<gtk_find_bar> find_bar_;
  std::unique_ptr<gtk_prompt_bar> prompt_bar_;
  // Made on first use; its dialogs go with the window.
  std::unique_ptr<platform::certificate_dialogs> certificate_dialogs_;
  // The boxes that hold the bars above and below the hosted view; hidden while it is fullscreen.
  GtkWidget* top_bars_ = nullptr;
  GtkWidget* bottom_bars_ = nullptr;
  bool bars_hidden_ = false;
  std::unique_ptr<gtk_download_bar> download_bar_;
  std::optional<context::window_icon> icon_;
};

GMainLoop* main_loop = nullptr;

class gtk_timer final : public timer {
 public:
  gtk_timer(std::chrono::milliseconds delay, std::function<void()> fn) : fn_(std::move(fn)) {
    // Whole seconds share their wake-ups with the rest of the system's timers.
    const auto ms = static_cast<guint>(delay.count());
    source_ = ms >= 1000 && ms % 1000 == 0 ? g_timeout_add_seconds(ms / 1000, on_timeout, this)
                             : g_timeout_add(ms, on_timeout, this);
  }
  ~gtk_timer() override {
    if (source_) g_source_remove(source_);
  }

 private:
  static gboolean on_timeout(gpointer data) noexcept {
    auto* self = static_cast<gtk_timer*>(data);
    self->source_ = 0;
    // The call may destroy this timer, so it runs from here.
    std::function<void()> fn = std::move(self->fn_);
    fn();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> fn_;
  guint source_ = 0;
};

}  // namespace

namespace gtk {

GtkWindow* window_of(native_window& window) {
  return static_cast<gtk_native_window&>(window).gtk_window();
}
GtkBox* content_of(native_window& window) {
  return static_cast<gtk_native_window&>(window).content();
}
GtkWidget* widget_of(native_view view) { return static_cast<GtkWidget*>(view.handle); }

}  // namespace gtk

result<std::unique_ptr<native_window>> create_window(native_window_client& client) {
  return std::unique_ptr<native_window>(std::make_unique<gtk_native_window>(client));
}

status init_main_thread(const std::string& app_id) {
  // The windows' class and the Wayland application id: the desktop entry's name, so a desktop
  // finds the program's icon and groups its windows.
  g_set_prgname(app_id.c_str());
  // Our arguments are not GTK's to interpret either: nothing on the command line has an effect.
  if (!gtk_init_check(nullptr, nullptr)) return error{"cannot open the display"};
  // Set after start-up, which would give the class a capital first letter.
  gdk_set_program_class(app_id.c_str());
  return ok_status();
}

std::string app_identity() {
  const char* name = g_get_prgname();
  return name ? name : "";
}

void run_loop() {
  main_loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(main_loop);
  g_main_loop_unref(main_loop);
  main_loop = nullptr;
}

void quit_loop() {
  if (main_loop) g_main_loop_quit(main_loop);
}

void iterate_loop(bool may_block) { g_main_context_iteration(nullptr, may_block); }

void wake_loop() { g_main_context_wakeup(nullptr); }

namespace {

// Work handed to the loop. GLib orders the hand-off with locks of its own, which ThreadSanitizer
// cannot see; the release/acquire pair on `handed` states the same order in a way it can.
struct posted_work {
  std::function<void()> fn;
  std::atomic<bool> handed{false};
};

}  // namespace

void post(std::function<void()> fn, bool urgent) {
  auto* work = new posted_work{std::move(fn)};
  work->handed.store(true, std::memory_order_release);
  g_idle_add_full(
      urgent ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* work = static_cast<posted_work*>(data);
        work->handed.load(std::memory_order_acquire);  // pairs with the store in post()
        work->fn();
        return G_SOURCE_REMOVE;
      },
      work,
      [](gpointer data) {
        auto* work = static_cast<posted_work*>(data);
        work->handed.load(std::memory_order_acquire);
        delete work;
      });
}

std::unique_ptr<timer> start_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
  return std::make_unique<gtk_timer>(delay, std::move(fn));
}

std::vector<monitor> monitors() {
  std::vector<monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    if (auto m = gtk::monitor_of(gdk_display_get_monitor(display, i))) out.push_back(*m);
  return out;
}

std::optional<monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Wayland has no primary monitor: the first one stands in for it, as on a one-monitor desktop.
  if (!primary && gdk_display_get_n_monitors(display) > 0)
    primary = gdk_display_get_monitor(display, 0);
  return gtk::monitor_of(primary);
}

result<logical_point> cursor_position() {
  GdkDevice* device = gtk::pointer();
  if (!device) return error{"no pointer device"};
  int x = 0, y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  return logical_point{static_cast<double>(x), static_cast<double>(y)};
}

// The shell follows the system's colour scheme through the toolkit's dark preference.
theme current_theme() {
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? theme::dark : theme::light;
}

void show_error_dialog(const std::string& title, const std::vector<dialog_paragraph>& paragraphs) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // GTK 3 message dialogs no longer draw their type's icon by themselves.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  gtk_widget_show(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string markup;
  for (const dialog_paragraph& paragraph : paragraphs) {
    if (!markup.empty()) markup += "\n\n";
    g_autofree char* text = g_markup_escape_text(paragraph.text.c_str(), -1);
    markup += text;
    if (!paragraph.link.empty()) {
      g_autofree char* link = g_markup_printf_escaped("<a href=\"%s\">%s</a>",
                                                      paragraph.link.c_str(),
                                                      paragraph.link.c_str());
      markup += link;
    }
  }
  // The text goes in the primary label so that it reads as one message without a heading.
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup.c_str());
  // A clicked link opens in the default browser (GtkLabel's own handling); the dialog stays.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace tarvisk::platform
