// Menus and their items as resources: the model that every native form of a menu (a window's
// menu bar, a pop-up, a tray icon's menu) is drawn from and follows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/commands/image.h"
#include "framework/commands/resource_table.h"
#include "platform/platform.h"

namespace tarvisk::framework {

class menu_node final : public resource, public platform::menu_source {
 public:
  enum class kind { menu, submenu, item, check, icon, predefined };

  // How an argument that names no menu node says so: "no menu or menu item with id 9".
  static constexpr std::string_view kArgNoun = "menu or menu item";

  menu_node(app_handle app, std::string webview, kind k);

  kind type() const { return kind_; }
  bool holds_items() const { return kind_ == kind::menu || kind_ == kind::submenu; }

  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<platform::accelerator> accelerator;
  std::shared_ptr<image_resource> icon;
  std::string predefined;  // "separator", "about", "quit", "copy", …
  std::optional<std::uint32_t> handler;  // the page's callback for activations
  std::vector<std::shared_ptr<menu_node>> items;

  // The native forms follow a change of the items (structure) or of this node's own state.
  void items_changed();
  void state_changed();

  platform::menu_entry entry() const override;
  std::vector<platform::menu_source*> children() const override;
  platform::menu_view& view() override;
  void on_menu_activate(const std::string& window_label, bool checked) override;

 private:
  void run_predefined(const std::string& window_label);

  app_handle app_;
  std::string webview_;
  kind kind_;
  // Last, so that it goes first: the native forms go before the items they show.
  std::unique_ptr<platform::menu_view> view_;
};

const char* kind_name(menu_node::kind k);
std::optional<menu_node::kind> kind_from_name(std::string_view name);

// The predefined items the menu group offers, with their default texts; none for an unknown one.
std::optional<std::string> predefined_text(std::string_view which,
                                           const context::app_context& context);

// An accelerator text ("CmdOrCtrl+Shift+S", "Alt+F4", "Ctrl++") read once; none when it names
// an unknown modifier or key.
std::optional<platform::accelerator> parse_accelerator(std::string_view text);
// How a menu shows an accelerator beside its item's text: "Ctrl+Shift+S".
std::string accelerator_text(const platform::accelerator& accelerator);

}  // namespace tarvisk::framework
