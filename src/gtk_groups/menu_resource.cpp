/*
 * Turns menu models into GTK widgets and keeps the two in step. attach_shell ties a node to a GTK
 * menu, and fill asks each child node for a widget; a submenu's widget brings a shell of its own,
 * so the calls recurse down the tree. Nodes record their widgets and shells as borrowed pointers,
 * which the destroy signals remove again. An activation comes back through on_activate, which
 * brings the other forms of a check item into line before activate runs the predefined action and
 * the page's handler.
 */
#include "gtk_groups/menu_resource.h"

#include <algorithm>
#include <cctype>

#include "framework/commands/group_table.h"
#include "framework/window.h"
#include "platform/gtk/gtk_window.h"

namespace tarvisk::framework {
namespace {

constexpr char kWindowKey[] = "tarvisk-window";
constexpr int kIconSize = 16;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The key of an accelerator text: one character, or a key name in GDK's spelling or a common
// one ("Space", "Esc", "PageUp").
guint key_from_name(const std::string& name) {
  if (name.empty()) return 0;
  // A single character is looked up in lower case, so "S" and "s" give the same key; Shift comes
  // from the modifiers alone.
  if (g_utf8_strlen(name.c_str(), -1) == 1) {
    gunichar c = g_unichar_tolower(g_utf8_get_char(name.c_str()));
    guint key = gdk_unicode_to_keyval(c);
    return key & 0x01000000 ? 0 : key;  // no named key for that character
  }
  static constexpr std::pair<const char*, const char*> kAliases[] = {
      {"esc", "Escape"},       {"enter", "Return"},       {"backspace", "BackSpace"},
      {"pageup", "Page_Up"},   {"pagedown", "Page_Down"}, {"del", "Delete"},
      {"plus", "plus"},        {"minus", "minus"},        {"space", "space"}};
  std::string l = lower(name);
  for (const auto& [alias, gdk_name] : kAliases)
    if (l == alias) return gdk_keyval_from_name(gdk_name);
  // GDK's key names are case-sensitive, so the text is tried as written and then in lower case:
  // "F5" matches the first way, "Comma" only the second. VoidSymbol is GDK's answer for an unknown
  // name.
  if (guint key = gdk_keyval_from_name(name.c_str()); key != GDK_KEY_VoidSymbol) return key;
  if (guint key = gdk_keyval_from_name(l.c_str()); key != GDK_KEY_VoidSymbol) return key;
  return 0;
}

}  // namespace

// Reads modifiers up to the last separating plus and takes the rest as the key.
// "CmdOrCtrl+Shift+S" gives Control, then Shift, then the key s. In "Ctrl++" the search after
// "Ctrl+" starts one character further on, past the second plus, which is left over as the key.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods) {
  *key = 0;
  *mods = GdkModifierType{};
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start + 1);  // "Ctrl++" names the plus key
    if (plus == std::string::npos) break;
    std::string p = lower(text.substr(start, plus - start));
    if (p == "cmdorctrl" || p == "commandorcontrol" || p == "ctrl" || p == "control")
      *mods = GdkModifierType(*mods | GDK_CONTROL_MASK);
    else if (p == "shift")
      *mods = GdkModifierType(*mods | GDK_SHIFT_MASK);
    else if (p == "alt" || p == "option")
      *mods = GdkModifierType(*mods | GDK_MOD1_MASK);
    else if (p == "super" || p == "cmd" || p == "command" || p == "meta")
      *mods = GdkModifierType(*mods | GDK_SUPER_MASK);
    else
      return false;
    start = plus + 1;
  }
  *key = start < text.size() ? key_from_name(text.substr(start)) : 0;
  // Text that ends after a modifier, such as "Ctrl+", leaves no key and fails. On failure `mods`
  // may already hold some modifiers, so it counts only when the result is true.
  return *key != 0;
}

// An empty text and nullopt differ: a separator is a known item without a text, while nullopt
// means that the name is unknown.
std::optional<std::string> predefined_text(const std::string& which,
                                           const context::app_context& context) {
  if (which == "separator") return "";
  if (which == "about") return "About " + context.product_name();
  if (which == "quit") return "Quit " + context.product_name();
  if (which == "close_window") return "Close Window";
  if (which == "minimize") return "Minimize";
  if (which == "maximize") return "Maximize";
  if (which == "fullscreen") return "Toggle Full Screen";
  if (which == "undo") return "Undo";
  if (which == "redo") return "Redo";
  if (which == "cut") return "Cut";
  if (which == "copy") return "Copy";
  if (which == "paste") return "Paste";
  if (which == "select_all") return "Select All";
  return std::nullopt;
}

menu_node::menu_node(app_handle app, std::string webview, kind k)
    : app_(std::move(app)), webview_(std::move(webview)), kind_(k) {}

menu_node::~menu_node() {
  // The handlers go first: otherwise destroying the widget would call forget_widget, which erases
  // from the very list this loop walks.
  for (const widget_link& link : widgets_) {
    g_signal_handlers_disconnect_by_data(link.widget, this);
    // An item that goes takes its widget out of every menu that shows it.
    gtk_widget_destroy(link.widget);
  }
  // Submenu shells were destroyed along with their item widgets above and have already left this
  // list. A menu bar outlives the node, so its handler must not keep pointing here.
  for (const shell_link& link : shells_) {
    g_signal_handlers_disconnect_by_data(link.shell, this);
    // A pop-up or tray menu of this menu goes with it; a menu bar is the window's to keep.
    if (GTK_IS_MENU(link.shell)) gtk_widget_destroy(GTK_WIDGET(link.shell));
  }
}

// Neither the shell nor the accelerator group is referenced. The destroy handler takes the shell
// off the list when GTK destroys it, so items_changed never touches a dead one.
void menu_node::attach_shell(GtkMenuShell* shell, const std::string& window,
                             GtkAccelGroup* accels) {
  shells_.push_back({shell, window, accels});
  g_signal_connect(shell, "destroy", G_CALLBACK(on_widget_destroy), this);
  fill(shells_.back());
}

// Rebuilds the shell from nothing. Destroying the old widgets makes each item's node forget them
// through the destroy signal; GTK returns a separate list of the children, so they can be
// destroyed while walking it.
void menu_node::fill(const shell_link& link) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(link.shell));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  for (const auto& item : items)
    if (GtkWidget* widget = item->make_widget(link.window, link.accels))
      gtk_menu_shell_append(link.shell, widget);
  gtk_widget_show_all(GTK_WIDGET(link.shell));
}

void menu_node::items_changed() {
  for (const shell_link& link : shells_) fill(link);
}

// Makes one more widget for this item; the same node can be shown in several menus at once, and
// each widget gets its own entry in widgets_.
GtkWidget* menu_node::make_widget(const std::string& window, GtkAccelGroup* accels) {
  if (kind_ == kind::menu) return nullptr;  // a menu is no item; only submenus nest
  GtkWidget* widget = nullptr;
  if (kind_ == kind::predefined && predefined == "separator") {
    widget = gtk_separator_menu_item_new();
  } else {
    widget = kind_ == kind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    // The box leaves room for an icon before the label. Both start out empty and are filled by
    // apply_state, which relies on this layout.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* label = gtk_accel_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
    gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
  }
  // The window label travels with the widget, since one item can appear in several windows and
  // on_activate has to know which of them was used.
  g_object_set_data_full(G_OBJECT(widget), kWindowKey, g_strdup(window.c_str()), g_free);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_widget_destroy), this);
  widgets_.push_back({widget, accels});
  apply_state(widgets_.back());
  // The new menu is registered with this same node, so a later items_changed on the submenu
  // refills it, and its children are built here recursively.
  if (kind_ == kind::submenu) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    attach_shell(GTK_MENU_SHELL(submenu), window, accels);
  }
  return widget;
}

// Brings one widget in line with the node's fields. It is used for new widgets and for later
// changes alike, so each step must also undo what an earlier call set up.
void menu_node::apply_state(widget_link& link) {
  GtkWidget* widget = link.widget;
  gtk_widget_set_sensitive(widget, enabled);
  // A separator has no box, label or accelerator, so the code below would find no child to work
  // on.
  if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) return;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(widget));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* label = nullptr;
  // Keeps the accelerator label and removes whatever else the box holds, so that repeated changes
  // do not pile up icons.
  for (GList* c = children; c; c = c->next) {
    if (GTK_IS_ACCEL_LABEL(c->data))
      label = GTK_WIDGET(c->data);
    else
      gtk_widget_destroy(GTK_WIDGET(c->data));  // the old icon
  }
  g_list_free(children);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  if (kind_ == kind::icon && icon) {
    g_autoptr(GdkPixbuf) pixels = icon->to_pixbuf();
    // The icon is stretched to 16 × 16 whatever its proportions. If the pixels cannot be made or
    // scaled, the item simply shows no icon.
    g_autoptr(GdkPixbuf) scaled =
        pixels ? gdk_pixbuf_scale_simple(pixels, kIconSize, kIconSize, GDK_INTERP_BILINEAR)
               : nullptr;
    if (scaled) {
      GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
      gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
      gtk_widget_show(image);
    }
  }
  guint key = 0;
  GdkModifierType mods{};
  bool has_accel = !accelerator.empty() && parse_accelerator(accelerator, &key, &mods);
  // Sets the shortcut that is displayed, which also works where no accelerator group exists; a key
  // of 0 clears it.
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), has_accel ? key : 0,
                            has_accel ? mods : GdkModifierType{});
  if (link.accels) {
    // Only the window's own accelerator group makes the keys work; a pop-up only shows them.
    if (link.key) gtk_widget_remove_accelerator(widget, link.accels, link.key, link.mods);
    // Zero marks that nothing is installed, so the next change does not try to remove it again.
    // The link keeps key and modifiers because removal needs the old pair, after the node's text
    // has already changed.
    link.key = 0;
    if (has_accel) {
      gtk_widget_add_accelerator(widget, "activate", link.accels, key, mods, GTK_ACCEL_VISIBLE);
      link.key = key;
      link.mods = mods;
    }
  }
  if (GTK_IS_CHECK_MENU_ITEM(widget)) {
    // GTK emits "activate" when this call flips the check; the flag makes on_activate ignore it,
    // or a change made by the program would run the page's handler.
    applying_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
    applying_ = false;
  }
}

void menu_node::state_changed() {
  for (widget_link& link : widgets_) apply_state(link);
}

// A destroyed widget may be an item or a shell, so both lists are searched. Only pointers are
// compared.
void menu_node::forget_widget(GtkWidget* widget) {
  std::erase_if(widgets_, [&](const widget_link& l) { return l.widget == widget; });
  std::erase_if(shells_, [&](const shell_link& l) { return GTK_WIDGET(l.shell) == widget; });
}

void menu_node::on_widget_destroy(GtkWidget* widget, gpointer self) noexcept {
  static_cast<menu_node*>(self)->forget_widget(widget);
}

void menu_node::on_activate(GtkMenuItem* item, gpointer data) noexcept {
  auto* self = static_cast<menu_node*>(data);
  if (self->applying_) return;
  const char* window = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kWindowKey));
  if (self->kind_ == kind::check) {
    // GTK has already flipped the check when this handler runs, so the widget holds the new state
    // and the model copies it.
    self->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    self->state_changed();  // every other form of the item shows the new state too
  }
  self->activate(window ? window : "");
}

// Runs the built-in action, if there is one, and then the page's handler. Without a window,
// "about" and "quit" still work, and the other actions are skipped.
void menu_node::activate(const std::string& window_label) {
  if (kind_ == kind::submenu) return;
  window* w = app_.windows().find(window_label);
  GtkWindow* gtk = w ? platform::gtk::window_of(native_window(*w)) : nullptr;
  if (kind_ == kind::predefined) {
    const auto& context = app_.context();
    if (predefined == "about") {
      gtk_show_about_dialog(gtk, "program-name", context.product_name().c_str(), "version",
                            context.version().c_str(), nullptr);
    } else if (predefined == "quit") {
      // Asks each window to close, as its close button would, instead of ending the process. Each
      // label is looked up again, and one without a window is passed over.
      for (const std::string& label : app_.windows().labels())
        if (window* each = app_.windows().find(label))
          gtk_window_close(platform::gtk::window_of(native_window(*each)));
    } else if (gtk && predefined == "close_window") {
      gtk_window_close(gtk);
    } else if (gtk && predefined == "minimize") {
      gtk_window_iconify(gtk);
    } else if (gtk && predefined == "maximize") {
      if (gtk_window_is_maximized(gtk))
        gtk_window_unmaximize(gtk);
      else
        gtk_window_maximize(gtk);
    } else if (gtk && predefined == "fullscreen") {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(gtk);
      else
        gtk_window_fullscreen(gtk);
    } else if (engine_view* view = w ? window_view(*w) : nullptr) {
      // The editing actions go to the web view, which knows the selection and the undo history;
      // GTK's window has neither.
      static constexpr std::pair<const char*, editing_command> kEditing[] = {
          {"undo", editing_command::undo}, {"redo", editing_command::redo},
          {"cut", editing_command::cut},   {"copy", editing_command::copy},
          {"paste", editing_command::paste}, {"select_all", editing_command::select_all}};
      for (const auto& [name, command] : kEditing)
        if (predefined == name) view->run_editing_command(command);
    }
  }
  // Runs for predefined items too, after their action, and even when the window was not found.
  if (handler) run_page_callback(app_, webview_, *handler, {{"id", id}});
}

}  // namespace tarvisk::framework
