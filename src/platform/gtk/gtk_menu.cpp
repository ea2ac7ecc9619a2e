// Menus drawn with GTK from the framework's model: every form of a node (its item in a menu
// bar, a pop-up or a tray menu) is a widget that follows the node, and activations go back to it.
#include "platform/gtk/gtk_menu.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_window.h"

namespace tarvisk::platform {
namespace gtk {
namespace {

// Keeps GTK widgets in step with a menu model. Each view serves one menu_source and tracks both
// the widgets that show it as an item and the shells that show its children. Filling a shell asks
// every child's view for a widget, and a submenu's widget gets a shell of its own, so building
// recurses through the model. Later changes refill the shells or update the widgets in place, and
// activations return to the model with a window tag. The functions at the end put such menus into
// a window's bar or a pop-up.
constexpr char kWindowKey[] = "tarvisk-window";
// Set on the window: a plain pointer to its present bar, cleared when that bar is destroyed.
constexpr char kMenuBarKey[] = "tarvisk-menu-bar";
constexpr char kAccelsKey[] = "tarvisk-accels";
constexpr int kIconSize = 16;

// GDK's key for the model's key: one character or one of its key names.
guint keyval_of(const std::string& key) {
  // Counts characters, not bytes, so "é" takes this path too. Letters are lowered because GTK
  // accelerators name the lower-case key and carry Shift as a modifier.
  if (g_utf8_strlen(key.c_str(), -1) == 1) {
    guint keyval = gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(key.c_str())));
    return keyval & 0x01000000 ? 0 : keyval;  // GDK has no key for that character
  }
  // Names that GDK spells differently. Its lookup is case-sensitive, so "Space" would not be found
  // there; names spelled alike fall through to the direct lookup.
  static constexpr std::pair<const char*, const char*> kGdkNames[] = {
      {"Space", "space"},     {"Enter", "Return"},       {"Backspace", "BackSpace"},
      {"PageUp", "Page_Up"},  {"PageDown", "Page_Down"}, {"Plus", "plus"},
      {"Minus", "minus"}};
  for (const auto& [name, gdk_name] : kGdkNames)
    if (key == name) return gdk_keyval_from_name(gdk_name);
  guint keyval = gdk_keyval_from_name(key.c_str());  // F1…F24, Tab, Escape, Home, Up, …
  return keyval == GDK_KEY_VoidSymbol ? 0 : keyval;
}

GdkModifierType modifiers_of(const accelerator& accelerator) {
  int mods = 0;
  if (accelerator.ctrl) mods |= GDK_CONTROL_MASK;
  if (accelerator.shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.alt) mods |= GDK_MOD1_MASK;
  if (accelerator.super) mods |= GDK_SUPER_MASK;
  return GdkModifierType(mods);
}

GdkPixbuf* pixbuf_of(const context::window_icon& icon) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                     static_cast<int>(icon.height));
  if (!pixbuf) return nullptr;
  // The icon's rows follow each other without gaps, the pixbuf's lie `stride` bytes apart, so one
  // copy of the whole block could shear the picture.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (std::uint32_t row = 0; row < icon.height; ++row)
    std::memcpy(pixels + static_cast<std::size_t>(row) * stride,
                icon.rgba.data() + static_cast<std::size_t>(row) * icon.width * 4,
                static_cast<std::size_t>(icon.width) * 4);
  return pixbuf;
}

// A node can be on show in several places at once: an item in the bars of two windows has two
// entries in widgets_, and a submenu there has two in shells_ as well.
class gtk_menu_view final : public menu_view {
 public:
  explicit gtk_menu_view(menu_source& source) : source_(source) {}

  ~gtk_menu_view() override {
    for (const widget_link& link : widgets_) {
      // Without this, destroying the widget would call forget_widget(), which erases from the
      // vector being walked. A submenu goes with its item and still reports its own end, which
      // takes it out of shells_ before the next loop.
      g_signal_handlers_disconnect_by_data(link.widget, this);
      // An item that goes takes its widget out of every menu that shows it.
      gtk_widget_destroy(link.widget);
    }
    for (const shell_link& link : shells_) {
      g_signal_handlers_disconnect_by_data(link.shell, this);
      // A pop-up or tray menu of this menu goes with it; a menu bar is the window's to keep.
      if (GTK_IS_MENU(link.shell)) gtk_widget_destroy(GTK_WIDGET(link.shell));
    }
  }

  void attach_shell(GtkMenuShell* shell, const std::string& window, GtkAccelGroup* accels) {
    shells_.push_back({shell, window, accels});
    g_signal_connect(shell, "destroy", G_CALLBACK(on_widget_destroy), this);
    // fill() adds to the vectors of the children's views and not to this one, as long as no menu
    // contains itself, so the reference into shells_ stays valid.
    fill(shells_.back());
  }

  void items_changed() override {
    for (const shell_link& link : shells_) fill(link);
  }

  void state_changed() override {
    menu_entry entry = source_.entry();
    for (widget_link& link : widgets_) apply_state(link, entry);
  }

 private:
  struct shell_link {
    GtkMenuShell* shell;
    std::string window;
    GtkAccelGroup* accels;
  };
  struct widget_link {
    GtkWidget* widget;
    GtkAccelGroup* accels;
    guint key = 0;  // the accelerator installed in `accels`, if any
    // Kept as installed, because removal needs the old combination after the model has moved to a
    // new one. Only meaningful while `key` is not 0.
    GdkModifierType mods{};
  };

  void fill(const shell_link& link) {
    // The list is a copy, so the children can be destroyed while walking it. Each one's own view
    // hears of it and drops its link.
    GList* children = gtk_container_get_children(GTK_CONTAINER(link.shell));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    for (menu_source* item : source_.children()) {
      // Relies on every item's view having come from create_menu_view().
      auto& view = static_cast<gtk_menu_view&>(item->view());
      gtk_menu_shell_append(link.shell, view.make_widget(link.window, link.accels));
    }
    // For a GtkMenu this shows the items but not the menu itself, so refilling pops nothing up.
    gtk_widget_show_all(GTK_WIDGET(link.shell));
  }

  GtkWidget* make_widget(const std::string& window, GtkAccelGroup* accels) {
    menu_entry entry = source_.entry();
    GtkWidget* widget = nullptr;
    if (entry.type == menu_entry::kind::separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = entry.type == menu_entry::kind::check ? gtk_check_menu_item_new()
                                                     : gtk_menu_item_new();
      // The item gets its own box and label in place of GTK's built-in label, to leave room for an
      // icon. The label is packed from the end, so an icon added later from the start stands
      // before it.
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      GtkWidget* label = gtk_accel_label_new("");
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
      gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(widget), box);
      g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
    }
    // Lets on_activate() tell which window the choice was made for, since the same view serves the
    // items of several windows. The copy is freed with the widget.
    g_object_set_data_full(G_OBJECT(widget), kWindowKey, g_strdup(window.c_str()), g_free);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_widget_destroy), this);
    widgets_.push_back({widget, accels});
    // Works on the stored link, not a temporary, because the accelerator installed is recorded in
    // it.
    apply_state(widgets_.back(), entry);
    if (entry.type == menu_entry::kind::submenu) {
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      // The submenu's children are this node's children, so this same view fills the new shell.
      // The accelerator group is handed down so that shortcuts of nested items work too.
      attach_shell(GTK_MENU_SHELL(submenu), window, accels);
    }
    return widget;
  }

  void apply_state(widget_link& link, const menu_entry& entry) {
    GtkWidget* widget = link.widget;
    gtk_widget_set_sensitive(widget, entry.enabled);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) return;
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(widget));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* label = nullptr;
    for (GList* c = children; c; c = c->next) {
      if (GTK_IS_ACCEL_LABEL(c->data))
        label = GTK_WIDGET(c->data);
      else
        gtk_widget_destroy(GTK_WIDGET(c->data));  // the old icon
    }
    g_list_free(children);
    gtk_label_set_text(GTK_LABEL(label), entry.text.c_str());
    if (entry.icon) {
      g_autoptr(GdkPixbuf) pixels = pixbuf_of(*entry.icon);
      g_autoptr(GdkPixbuf) scaled =
          pixels ? gdk_pixbuf_scale_simple(pixels, kIconSize, kIconSize, GDK_INTERP_BILINEAR)
                 : nullptr;
      if (scaled) {
        GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        gtk_widget_show(image);
      }
    }
    // Stays 0 without an accelerator, or with one GDK has no key for; the label then shows none.
    guint key = 0;
    GdkModifierType mods{};
    if (entry.accelerator) accelerator_keys(*entry.accelerator, &key, &mods);
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    if (link.accels) {
      // Only the window's own accelerator group makes the keys work; a pop-up only shows them.
      if (link.key) gtk_widget_remove_accelerator(widget, link.accels, link.key, link.mods);
      // Cleared even when no new key follows. If an item goes from Ctrl+S to no accelerator, the
      // old one is removed once and the next update does not try again.
      link.key = 0;
      if (key) {
        // The shortcut emits the same "activate" as a click, so both reach the model through
        // on_activate().
        gtk_widget_add_accelerator(widget, "activate", link.accels, key, mods, GTK_ACCEL_VISIBLE);
        link.key = key;
        link.mods = mods;
      }
    }
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      // GTK emits "activate" from the next call when the state differs, which would otherwise go
      // back to the model as the user's choice.
      applying_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
      applying_ = false;
    }
  }

  // Serves items and shells alike: the widget is in one of the two lists, and the other erase
  // finds nothing.
  void forget_widget(GtkWidget* widget) {
    std::erase_if(widgets_, [&](const widget_link& l) { return l.widget == widget; });
    std::erase_if(shells_, [&](const shell_link& l) { return GTK_WIDGET(l.shell) == widget; });
  }

  static void on_widget_destroy(GtkWidget* widget, gpointer self) noexcept {
    static_cast<gtk_menu_view*>(self)->forget_widget(widget);
  }

  static void on_activate(GtkMenuItem* item, gpointer data) noexcept {
    auto* self = static_cast<gtk_menu_view*>(data);
    if (self->applying_) return;  // setting a check item's state is no activation
    const char* window = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kWindowKey));
    // GTK toggles a check item before this handler runs, so this is the new state. Other kinds of
    // item report false.
    bool checked = GTK_IS_CHECK_MENU_ITEM(item) &&
                   gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    // The last use of `self`: the model may close the window, and this view with it.
    self->source_.on_menu_activate(window ? window : "", checked);
  }

  // Not owned: the model's node has to outlive its view.
  menu_source& source_;
  std::vector<shell_link> shells_;
  std::vector<widget_link> widgets_;
  bool applying_ = false;
};

}  // namespace

void attach_menu(GtkMenuShell* shell, menu_source& menu, const std::string& window_tag,
                 GtkAccelGroup* accels) {
  static_cast<gtk_menu_view&>(menu.view()).attach_shell(shell, window_tag, accels);
}

GdkPixbuf* pixbuf_from_icon(const context::window_icon& icon) { return pixbuf_of(icon); }

// Both outputs are written in either case; without a key the modifiers are cleared too, so that no
// bare "Ctrl+" is left to show.
bool accelerator_keys(const accelerator& accelerator, guint* key, GdkModifierType* mods) {
  *key = keyval_of(accelerator.key);
  *mods = *key ? modifiers_of(accelerator) : GdkModifierType{};
  return *key != 0;
}

}  // namespace gtk

const char* system_name() { return "Linux"; }

std::unique_ptr<menu_view> create_menu_view(menu_source& source) {
  return std::make_unique<gtk::gtk_menu_view>(source);
}

status set_menu_bar(native_window& window, menu_source& menu, const std::string& window_tag) {
  GtkWindow* gtk = gtk::window_of(window);
  // The old bar goes first: its destroy handler takes its accelerator group off the window, so
  // that old shortcuts do not work beside the new ones.
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gtk), gtk::kMenuBarKey)))
    gtk_widget_destroy(old);
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_window_add_accel_group(gtk, accels);
  GtkWidget* bar = gtk_menu_bar_new();
  // The window holds the group from here on; it goes with the bar.
  g_object_set_data_full(G_OBJECT(bar), gtk::kAccelsKey, accels, g_object_unref);
  g_signal_connect(bar, "destroy", G_CALLBACK(+[](GtkWidget* bar, gpointer window) {
                     // Object data outlasts the destroy signal and goes only when the object is
                     // finalised, so the group can still be read here.
                     auto* accels = static_cast<GtkAccelGroup*>(
                         g_object_get_data(G_OBJECT(bar), gtk::kAccelsKey));
                     gtk_window_remove_accel_group(GTK_WINDOW(window), accels);
                     // Cleared only while it still names this bar, so the end of an older bar
                     // cannot wipe out a newer one's entry.
                     if (g_object_get_data(G_OBJECT(window), gtk::kMenuBarKey) == bar)
                       g_object_set_data(G_OBJECT(window), gtk::kMenuBarKey, nullptr);
                   }),
                   gtk);
  g_object_set_data(G_OBJECT(gtk), gtk::kMenuBarKey, bar);
  gtk_box_pack_start(gtk::content_of(window), bar, FALSE, FALSE, 0);
  gtk::attach_menu(GTK_MENU_SHELL(bar), menu, window_tag, accels);
  gtk_widget_show_all(bar);
  return ok_status();
}

status popup_menu(native_window& window, menu_source& menu, std::optional<logical_point> at,
                  const std::string& window_tag) {
  GtkWindow* gtk = gtk::window_of(window);
  // There is no GdkWindow until the window is realised, and the pop-up has nothing to be placed
  // against.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
  if (!gdk) return error{"window not found: " + window_tag};
  // A one-pixel anchor in the window's own coordinates, whichever branch fills it. Fractions are
  // cut off: 10.7 becomes 10.
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    rect.x = static_cast<int>(at->x);
    rect.y = static_cast<int>(at->y);
  } else {
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
  }
  GtkWidget* gtk_menu = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(gtk_menu), GTK_WIDGET(gtk), nullptr);
  gtk::attach_menu(GTK_MENU_SHELL(gtk_menu), menu, window_tag, nullptr);
  // A pop-up lives until it is dismissed.
  g_signal_connect(gtk_menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // GTK deactivates the menu before it activates the chosen item. Destroying it
                     // here would lose the choice, so that waits for an idle call.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer data) -> gboolean {
                           // The idle source holds a reference of its own, so this is still a
                           // valid object even if the menu's view has destroyed it in the
                           // meantime.
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);
  // Returns without waiting for a choice, which arrives later through on_activate(). The menu's
  // top left corner is put on that of the anchor.
  gtk_menu_popup_at_rect(GTK_MENU(gtk_menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return ok_status();
}

void apply_window_action(native_window& window, window_action action) {
  GtkWindow* gtk = gtk::window_of(window);
  switch (action) {
    case window_action::minimize:
      gtk_window_iconify(gtk);
      break;
    case window_action::toggle_maximize:
      if (gtk_window_is_maximized(gtk))
        gtk_window_unmaximize(gtk);
      else
        gtk_window_maximize(gtk);
      break;
    case window_action::toggle_fullscreen: {
      // GtkWindow in GTK 3 has no query for full screen, so the state is read from the GdkWindow.
      // A window not yet realised counts as not full screen.
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(gtk);
      else
        gtk_window_fullscreen(gtk);
      break;
    }
  }
}

void show_about_dialog(native_window* parent, const std::string& product,
                       const std::string& version) {
  // Takes property names and values in pairs up to the closing nullptr, and returns while the
  // dialog is still open.
  gtk_show_about_dialog(parent ? gtk::window_of(*parent) : nullptr, "program-name",
                        product.c_str(), "version", version.c_str(), nullptr);
}

}  // namespace tarvisk::platform
