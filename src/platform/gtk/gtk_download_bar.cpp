// The download bar at the bottom of a GTK window.
#include "platform/gtk/gtk_download_bar.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvisk::platform {
namespace {

// Rows of downloads above a close button, at the bottom of the window.
class gtk_download_bar final : public download_bar {
 public:
  gtk_download_bar() {
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // Turns the new widget's floating reference into one this object owns, so the bar survives
    // being removed from its window.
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
    // The order matters: show_all makes the children visible, hide then conceals just the bar, and
    // no_show_all keeps a later show_all on the window from revealing it. After that, show() needs
    // to show only the bar itself.
    gtk_widget_show_all(bar_);
    gtk_widget_hide(bar_);
    gtk_widget_set_no_show_all(bar_, TRUE);
  }
  // The window may still hold the widgets after this object is gone, so each signal handler that
  // carries `this` is disconnected before the reference is dropped.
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

  // Creates the row on the first call for an id and updates it in place afterwards, so callers
  // need no separate step to add one.
  void set_row(unsigned id, const download_row& content) override {
    auto found = rows_.find(id);
    if (found == rows_.end()) found = rows_.emplace(id, make_row()).first;
    row& r = found->second;
    gtk_label_set_text(GTK_LABEL(r.name), content.name.c_str());
    gtk_label_set_text(GTK_LABEL(r.status), content.status.c_str());
    // Without a fraction the progress bar is hidden, not shown as empty; a later call that has one
    // brings it back. A fraction of 0.25 fills a quarter of the bar.
    if (content.fraction) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(r.progress), *content.fraction);
      gtk_widget_show(r.progress);
    } else {
      gtk_widget_hide(r.progress);
    }
    // The close button is shared by all rows, so the label from the latest call applies. It is set
    // as the accessible name too, because the button shows only an icon.
    gtk_widget_set_tooltip_text(close_, content.close_label.c_str());
    atk_object_set_name(gtk_widget_get_accessible(close_), content.close_label.c_str());
    // Buttons change with the download's state only; progress leaves them alone, so a click
    // always lands on the button it began on.
    if (same_buttons(r, content.buttons)) return;
    for (GtkWidget* button : r.buttons) gtk_widget_destroy(button);
    r.buttons.clear();
    // Remembered so that the next call can compare against what is on screen; it must stay in step
    // with r.buttons.
    r.shown_buttons = content.buttons;
    for (const download_row::button& b : content.buttons) {
      GtkWidget* button = gtk_button_new_with_label(b.label.c_str());
      // The id and action travel inside the pointer values themselves, so there is nothing to
      // allocate or free: id 7 is stored as the pointer value 7. The click handler reads them back
      // with the matching macros.
      g_object_set_data(G_OBJECT(button), "tarvisk-download-id", GUINT_TO_POINTER(id));
      g_object_set_data(G_OBJECT(button), "tarvisk-download-action",
                        GINT_TO_POINTER(b.action));
      g_signal_connect(button, "clicked", G_CALLBACK(on_button_clicked), this);
      gtk_box_pack_start(GTK_BOX(r.box), button, FALSE, FALSE, 0);
      gtk_widget_show(button);
      r.buttons.push_back(button);
    }
  }

  // An unknown id is ignored. Destroying the box takes the row's labels, progress bar and buttons
  // with it, so the entry is erased straight after and no stale pointers remain.
  void remove_row(unsigned id) override {
    auto found = rows_.find(id);
    if (found == rows_.end()) return;
    disconnect(found->second);
    gtk_widget_destroy(found->second.box);
    rows_.erase(found);
  }

 private:
  // The widgets belong to their GTK containers, and these are plain pointers to them. `buttons`
  // and `shown_buttons` have the same length and order.
  struct row {
    GtkWidget* box = nullptr;
    GtkWidget* name = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* progress = nullptr;
    std::vector<GtkWidget*> buttons;
    std::vector<download_row::button> shown_buttons;
  };

  static bool same_buttons(const row& r, const std::vector<download_row::button>& wanted) {
    // Comparing the sizes first also keeps the index into shown_buttons within range. A new row
    // that wants no buttons counts as equal, so nothing is built for it.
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
    // Shortening in the middle keeps both the start of a long name and its extension readable.
    gtk_label_set_ellipsize(GTK_LABEL(r.name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(r.name), 40);
    r.status = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(r.status), "dim-label");
    r.progress = gtk_progress_bar_new();
    gtk_widget_set_valign(r.progress, GTK_ALIGN_CENTER);
    // Asks for a width of at least 120 pixels; -1 leaves the height to the theme.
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
    // Read now and captured by value, since the button may already be destroyed when the posted
    // call runs.
    const unsigned id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "tarvisk-download-id"));
    const int action =
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tarvisk-download-action"));
    // The client may replace the row, and this button with it: the call comes once GTK is done
    // with the click.
    platform::post([alive = std::weak_ptr<bool>(self->alive_), self, id, action] {
      // The bar may be destroyed between the click and this call. Its alive_ is then gone, lock()
      // yields null and `self` is never touched. The client is checked again because it may have
      // been cleared in the meantime.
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
  // The only strong reference, so it expires with the bar; posted calls hold weak ones to find out
  // whether the bar still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

namespace gtk {

std::unique_ptr<download_bar> make_download_bar() { return std::make_unique<gtk_download_bar>(); }

// The cast is unchecked, so passing another implementation of download_bar would be undefined
// behaviour. The returned pointer carries no extra reference.
GtkWidget* widget_of(download_bar& bar) { return static_cast<gtk_download_bar&>(bar).widget(); }

}  // namespace gtk
}  // namespace tarvisk::platform
