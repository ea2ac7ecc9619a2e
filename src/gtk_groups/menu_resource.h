// Menus and their items as resources, and their GTK form. A menu is a model; every GTK menu
// made from it (a pop-up, a window's menu bar, a tray icon's menu) follows its changes.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "gtk_groups/image_resource.h"
#include "framework/commands/resource_table.h"

namespace tarvisk::framework {

class menu_node final : public resource {
 public:
  enum class kind { menu, submenu, item, check, icon, predefined };

  menu_node(app_handle app, std::string webview, kind k);
  ~menu_node() override;

  kind type() const { return kind_; }
  bool holds_items() const { return kind_ == kind::menu || kind_ == kind::submenu; }

  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;  // "CmdOrCtrl+Shift+S" and the like; empty for none
  std::shared_ptr<image_resource> icon;
  std::string predefined;   // "separator", "about", "quit", "copy", …
  std::optional<std::uint32_t> handler;  // the page's callback for activations
  std::vector<std::shared_ptr<menu_node>> items;

  // Makes a GTK menu shell (a GtkMenu or GtkMenuBar) show this menu's items from now on.
  // `window` names the window the shell belongs to; `accels`, when given, makes accelerators work.
  void attach_shell(GtkMenuShell* shell, const std::string& window, GtkAccelGroup* accels);
  // The GTK forms follow a change of the items (structure) or of this item's own state.
  void items_changed();
  void state_changed();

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
    GdkModifierType mods{};
  };
  GtkWidget* make_widget(const std::string& window, GtkAccelGroup* accels);
  void fill(const shell_link& link);
  void apply_state(widget_link& link);
  void activate(const std::string& window);
  void forget_widget(GtkWidget* widget);

  static void on_activate(GtkMenuItem* item, gpointer self) noexcept;
  static void on_widget_destroy(GtkWidget* widget, gpointer self) noexcept;

  app_handle app_;
  std::string webview_;
  kind kind_;
  std::vector<shell_link> shells_;
  std::vector<widget_link> widgets_;
  bool applying_ = false;  // setting a check item's state is no activation
};

// The predefined items the menu group offers, with their default texts.
std::optional<std::string> predefined_text(const std::string& which,
                                           const context::app_context& context);

// GTK's form of an accelerator text: "CmdOrCtrl+Shift+S" → key and modifiers. False when it
// cannot be read.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods);

}  // namespace tarvisk::framework
