// The tray group: icons in the desktop's notification area, with their menu, title, icon and
// visibility. The platform draws them; what a page asked for is kept here.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/commands/group_table.h"
#include "framework/commands/image.h"
#include "framework/commands/menu_group.h"
#include "framework/native_path.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

class tray_resource final : public resource {
 public:
  tray_resource(std::string id, std::unique_ptr<platform::tray_icon> icon)
      : id_(std::move(id)), icon_(std::move(icon)) {}

  const std::string& id() const { return id_; }
  platform::tray_icon& native() { return *icon_; }

  // The menu it opens; held here, since the native icon only shows it.
  std::shared_ptr<menu_node> menu;
  std::shared_ptr<const context::window_icon> icon;  // none: the system's generic icon
  std::string title;
  bool visible = true;
  platform::tray_options options;

 private:
  std::string id_;
  // Last, so that it goes first, before the menu it shows.
  std::unique_ptr<platform::tray_icon> icon_;
};

// Tray icons by id, those of the calling web view only.
std::uint32_t find_by_id(const command_call& call, const std::string& id) {
  for (const auto& [rid, tray] : resources(call).all<tray_resource>(call.webview_label))
    if (tray->id() == id) return rid;
  return 0;
}

result<std::shared_ptr<tray_resource>> tray_arg(const command_call& call) {
  auto rid = command_args(call).u32("rid");
  if (!rid) return rid.failure();
  auto tray = resources(call).get<tray_resource>(call.webview_label, rid.value());
  if (!tray) return invalid_arg(call, "rid", "no tray icon with id " + std::to_string(rid.value()));
  return tray;
}

// The icon named by the argument `arg` (an image id), else the calling window's own icon; none
// when that window has none either.
result<std::shared_ptr<const context::window_icon>> tray_icon_arg(const command_call& call,
                                                             std::string_view arg) {
  if (command_args(call).has(arg)) {
    auto image = image_arg(call, arg);
    if (!image) return image.failure();
    return image.value()->pixels();
  }
  window* w = call.app.windows().find(call.window_label);
  const context::window_icon* own = w ? native_window(*w).icon() : nullptr;
  if (!own) return std::shared_ptr<const context::window_icon>();
  return std::make_shared<const context::window_icon>(*own);
}

// The menu named by the argument `menu`; none when absent.
result<std::shared_ptr<menu_node>> tray_menu_arg(const command_call& call) {
  auto rid = command_args(call).optional_u32("menu");
  if (!rid) return rid.failure();
  if (!rid.value()) return std::shared_ptr<menu_node>();
  auto menu = menu_of(call, *rid.value());
  if (!menu) return invalid_arg(call, "menu", "no menu with id " + std::to_string(*rid.value()));
  return menu;
}

// The folder for the icon's files named by `arg`: empty for the platform's default.
result<std::optional<std::string>> icon_folder_arg(const command_call& call,
                                                   std::string_view arg) {
  auto dir = command_args(call).optional_string(arg);
  if (!dir) return dir.failure();
  if (!dir.value()) return std::optional<std::string>();
  if (!native_path::is_absolute(*dir.value()))
    return invalid_arg(call, arg, "expected an absolute path");
  return std::optional<std::string>(native_path::normalize(*dir.value()));
}

// The options of a new icon that not every system's tray can honour; refused with the
// platform's reason where this one cannot.
result<platform::tray_options> options_arg(const command_call& call) {
  command_args args(call);
  platform::tray_options options;
  auto as_template = args.optional_boolean("icon_as_template");
  if (!as_template) return as_template.failure();
  options.icon_as_template = as_template.value().value_or(false);
  auto left_click = args.optional_boolean("menu_on_left_click");
  if (!left_click) return left_click.failure();
  options.menu_on_left_click = left_click.value().value_or(true);
  auto tooltip = args.optional_string("tooltip");
  if (!tooltip) return tooltip.failure();
  options.tooltip = tooltip.value();
  status possible = platform::check_tray_options(options);
  if (!possible) return possible.failure();
  return options;
}

void show_menu(const command_call& call, tray_resource& tray, std::shared_ptr<menu_node> menu) {
  tray.native().set_menu(menu.get(), call.window_label);
  tray.menu = std::move(menu);
}

command_result new_tray(const command_call& call) {
  command_args args(call);
  auto id = args.optional_string("id");
  if (!id) return id.failure();
  static unsigned serial = 0;
  std::string tray_id = id.value().value_or(call.app.context().identifier() + "-tray-" +
                                            std::to_string(++serial));
  if (tray_id.empty()) return invalid_arg(call, "id", "must not be empty");
  if (find_by_id(call, tray_id))
    return invalid_arg(call, "id", "a tray icon with id `" + tray_id + "` exists already");
  auto options = options_arg(call);
  if (!options) return options.failure();
  auto title = args.optional_string("title");
  if (!title) return title.failure();
  auto folder = icon_folder_arg(call, "temp_dir_path");
  if (!folder) return folder.failure();
  auto icon = tray_icon_arg(call, "icon");
  if (!icon) return icon.failure();
  auto menu = tray_menu_arg(call);
  if (!menu) return menu.failure();

  auto native = platform::create_tray_icon(tray_id, call.app.context().identifier());
  if (!native) return native.failure();
  auto tray = std::make_shared<tray_resource>(tray_id, std::move(native).value());
  if (folder.value()) tray->native().set_icon_folder(*folder.value());
  status shown = tray->native().set_icon(icon.value().get());
  if (!shown) return shown.failure();
  tray->icon = std::move(icon).value();
  tray->options = options.value();
  tray->native().set_options(tray->options);
  show_menu(call, *tray, std::move(menu).value());
  if (title.value()) {
    tray->title = *title.value();
    tray->native().set_title(tray->title);
  }
  std::uint32_t rid = resources(call).add(call.webview_label, tray);
  return nlohmann::json{{"rid", rid}, {"id", tray_id}};
}

command_result get_by_id(const command_call& call) {
  auto id = command_args(call).string("id");
  if (!id) return id.failure();
  std::uint32_t rid = find_by_id(call, id.value());
  return rid ? nlohmann::json(rid) : nlohmann::json();
}

command_result remove_by_id(const command_call& call) {
  auto id = command_args(call).string("id");
  if (!id) return id.failure();
  std::uint32_t rid = find_by_id(call, id.value());
  if (!rid) return invalid_arg(call, "id", "no tray icon with id `" + id.value() + "`");
  resources(call).close(call.webview_label, rid);
  return nlohmann::json();
}

template <status (*Apply)(const command_call&, tray_resource&)>
command_result with_tray(const command_call& call) {
  auto tray = tray_arg(call);
  if (!tray) return tray.failure();
  status applied = Apply(call, *tray.value());
  if (!applied) return applied.failure();
  return nlohmann::json();
}

status icon_step(const command_call& call, tray_resource& tray) {
  auto icon = tray_icon_arg(call, "icon");
  if (!icon) return icon.failure();
  status shown = tray.native().set_icon(icon.value().get());
  if (shown) tray.icon = std::move(icon).value();
  return shown;
}
status menu_step(const command_call& call, tray_resource& tray) {
  auto menu = tray_menu_arg(call);
  if (!menu) return menu.failure();
  show_menu(call, tray, std::move(menu).value());
  return ok_status();
}
status temp_dir_step(const command_call& call, tray_resource& tray) {
  auto folder = icon_folder_arg(call, "path");
  if (!folder) return folder.failure();
  tray.native().set_icon_folder(folder.value().value_or(""));
  return ok_status();
}
status title_step(const command_call& call, tray_resource& tray) {
  auto title = command_args(call).optional_string("title");
  if (!title) return title.failure();
  tray.title = title.value().value_or("");
  tray.native().set_title(tray.title);
  return ok_status();
}
status visible_step(const command_call& call, tray_resource& tray) {
  auto visible = command_args(call).boolean("visible");
  if (!visible) return visible.failure();
  tray.visible = visible.value();
  tray.native().set_visible(tray.visible);
  return ok_status();
}
status set_options(tray_resource& tray, const platform::tray_options& options) {
  status possible = platform::check_tray_options(options);
  if (!possible) return possible;
  tray.options = options;
  tray.native().set_options(tray.options);
  return ok_status();
}
// A step that sets one option from the call's argument `arg`, read as `Read` reads it.
template <auto Read, auto Field>
status option_step(const command_call& call, tray_resource& tray, std::string_view arg) {
  auto value = (command_args(call).*Read)(arg);
  if (!value) return value.failure();
  platform::tray_options options = tray.options;
  options.*Field = value.value();
  return set_options(tray, options);
}
status template_step(const command_call& call, tray_resource& tray) {
  return option_step<&command_args::boolean, &platform::tray_options::icon_as_template>(
      call, tray, "as_template");
}
status left_click_step(const command_call& call, tray_resource& tray) {
  return option_step<&command_args::boolean, &platform::tray_options::menu_on_left_click>(
      call, tray, "enable");
}
status tooltip_step(const command_call& call, tray_resource& tray) {
  return option_step<&command_args::optional_string, &platform::tray_options::tooltip>(
      call, tray, "tooltip");
}

constexpr command_entry kTrayCommands[] = {
    {"get_by_id", get_by_id},
    {"new", new_tray},
    {"remove_by_id", remove_by_id},
    {"set_icon", with_tray<icon_step>},
    {"set_icon_as_template", with_tray<template_step>},
    {"set_menu", with_tray<menu_step>},
    {"set_show_menu_on_left_click", with_tray<left_click_step>},
    {"set_temp_dir_path", with_tray<temp_dir_step>},
    {"set_title", with_tray<title_step>},
    {"set_tooltip", with_tray<tooltip_step>},
    {"set_visible", with_tray<visible_step>},
};

}  // namespace

std::span<const command_entry> tray_commands() { return kTrayCommands; }

}  // namespace tarvisk::framework
