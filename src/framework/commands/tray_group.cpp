// The tray group: icons in the desktop's notification area, with their menu, title, icon and
// visibility. The platform draws them; what a page asked for is kept here.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/commands/group_table.h"
#include "framework/commands/image.h"
#include "framework/commands/folder_arg.h"
#include "framework/commands/menu_arg.h"
#include "framework/commands/resource_arg.h"
#include "framework/window.h"

namespace tarvisk::framework {
namespace {

// Pairs a native icon with a record of what it was last given. The setters rely on that record:
// they read `options` back to change one of them and send the whole set again.
class tray_resource final : public resource {
 public:
  // How an argument that names no tray icon says so: "no tray icon with id 9".
  static constexpr std::string_view kArgNoun = "tray icon";

  // `icon` must not be null, since `native` dereferences it unchecked.
  tray_resource(std::string id, std::unique_ptr<platform::tray_icon> icon)
      : id_(std::move(id)), icon_(std::move(icon)) {}

  const std::string& id() const { return id_; }
  platform::tray_icon& native() { return *icon_; }

  // The menu it opens; held here, since the native icon only shows it.
  std::shared_ptr<menu_node> menu;
  // Keeps alive the pixels that the native icon was handed as a bare pointer.
  std::shared_ptr<const context::window_icon> icon;  // none: the system's generic icon
  std::string title;
  bool visible = true;
  // Written only after the platform's check has accepted the set.
  platform::tray_options options;

 private:
  std::string id_;
  // Last, so that it goes first, before the menu it shows.
  std::unique_ptr<platform::tray_icon> icon_;
};

using tray_ptr = std::shared_ptr<tray_resource>;
using image_ptr = std::shared_ptr<image_resource>;
using shown_menu = menu_arg<menu_role::shown>;

// Tray icons by id, those of the calling web view only.
std::uint32_t find_by_id(const command_call& call, const std::string& id) {
  // Ids are unique within a web view because `new_tray` refuses a second one, so the first match
  // is the only one.
  for (const auto& [rid, tray] : resources(call).all<tray_resource>(call.webview_label))
    if (tray->id() == id) return rid;
  // The table gives out ids from 1, so callers can test the result as a condition.
  return 0;
}

// The icon given as an image, else the calling window's own icon; none when that window has
// none either.
std::shared_ptr<const context::window_icon> tray_icon(const command_call& call,
                                                      const std::optional<image_ptr>& image) {
  if (image) return (*image)->pixels();
  window* w = call.app.windows().find(call.window_label);
  // The window may be gone or have no icon; both end in null, which the native icon is then given
  // in place of pixels.
  const context::window_icon* own = w ? native_window(*w).icon() : nullptr;
  if (!own) return nullptr;
  // Copied because the window owns its icon, and the tray icon may outlive the window.
  return std::make_shared<const context::window_icon>(*own);
}

// None takes the menu away.
void show_menu(const command_call& call, tray_resource& tray,
               const std::optional<shown_menu>& menu) {
  // Shares ownership of the node for the length of the call; null when no menu was given.
  std::shared_ptr<menu_node> shown = menu ? menu->node : nullptr;
  // The native icon lets go of the menu it showed before that menu may go.
  tray.native().set_menu(shown.get(), call.window_label);
  tray.menu = std::move(shown);
}

// The options of an icon that not every system's tray can honour; refused with the platform's
// reason where this one cannot.
status set_options(tray_resource& tray, const platform::tray_options& options) {
  // Checked before anything is stored, so a refusal leaves both the record and the native icon as
  // they were.
  status possible = platform::check_tray_options(options);
  if (!possible) return possible;
  tray.options = options;
  tray.native().set_options(tray.options);
  return ok_status();
}

// Turns the outcome of a setter into the command's answer: the failure itself, or JSON null on
// success.
command_result done(const status& applied) {
  if (!applied) return applied.failure();
  return nlohmann::json();
}

// The tray joins the resource table only as the last step. An earlier return drops the local
// pointer, and the native icon, if already created, goes with it.
command_result new_tray(const command_call& call, const std::optional<std::string>& id,
                        bool icon_as_template, bool menu_on_left_click,
                        const std::optional<std::string>& tooltip,
                        const std::optional<std::string>& title,
                        const std::optional<absolute_folder>& temp_dir_path,
                        const std::optional<image_ptr>& icon,
                        const std::optional<shown_menu>& menu) {
  // One counter for the whole process, so generated ids differ between web views too.
  static unsigned serial = 0;
  // The default text is built even when an id is given, so the counter moves on every call: after
  // one tray with its own id, the next without one ends in "-tray-2".
  std::string tray_id =
      id.value_or(call.app.context().identifier() + "-tray-" + std::to_string(++serial));
  if (tray_id.empty()) return invalid_arg(call, "id", "must not be empty");
  // Only the calling web view's trays are searched, so two web views may use the same id. A
  // generated id that meets one chosen by the page is refused here as well.
  if (find_by_id(call, tray_id))
    return invalid_arg(call, "id", "a tray icon with id `" + tray_id + "` exists already");
  platform::tray_options options;
  options.icon_as_template = icon_as_template;
  options.menu_on_left_click = menu_on_left_click;
  options.tooltip = tooltip;
  // Asked before the native icon exists, so options this system cannot honour leave nothing to
  // undo.
  status possible = platform::check_tray_options(options);
  if (!possible) return possible.failure();

  auto native = platform::create_tray_icon(tray_id, call.app.context().identifier());
  if (!native) return native.failure();
  auto tray = std::make_shared<tray_resource>(tray_id, std::move(native).value());
  // Set ahead of the first icon, so the folder is already in place when `set_icon` runs below.
  if (temp_dir_path) tray->native().set_icon_folder(temp_dir_path->path);
  std::shared_ptr<const context::window_icon> pixels = tray_icon(call, icon);
  status shown = tray->native().set_icon(pixels.get());
  // Failure to show the icon fails the whole command, and the tray is destroyed on return.
  if (!shown) return shown.failure();
  tray->icon = std::move(pixels);
  tray->options = options;
  // Sent directly, as these options passed the check above; `set_options` would only ask again.
  tray->native().set_options(tray->options);
  show_menu(call, *tray, menu);
  // Without a title the native icon is not told of one at all.
  if (title) {
    tray->title = *title;
    tray->native().set_title(tray->title);
  }
  // From here the table shares ownership, and the tray lives on after the command returns.
  std::uint32_t rid = resources(call).add(call.webview_label, tray);
  // The id goes back along with the resource id because it may have been generated here.
  return nlohmann::json{{"rid", rid}, {"id", tray_id}};
}

command_result get_by_id(const command_call& call, const std::string& id) {
  std::uint32_t rid = find_by_id(call, id);
  // An unknown id answers JSON null rather than an error, so a page can use this to test whether a
  // tray exists.
  return rid ? nlohmann::json(rid) : nlohmann::json();
}

// Unlike `get_by_id`, an unknown id is an error here.
command_result remove_by_id(const command_call& call, const std::string& id) {
  std::uint32_t rid = find_by_id(call, id);
  if (!rid) return invalid_arg(call, "id", "no tray icon with id `" + id + "`");
  // The resource id was just found for this same web view, so the result of closing needs no
  // check.
  resources(call).close(call.webview_label, rid);
  return nlohmann::json();
}

command_result set_icon(const command_call& call, const tray_ptr& tray,
                        const std::optional<image_ptr>& icon) {
  // Leaving the image out does not clear the icon: the calling window's own icon is used if it has
  // one.
  std::shared_ptr<const context::window_icon> pixels = tray_icon(call, icon);
  status shown = tray->native().set_icon(pixels.get());
  // The old pixels are released only once the native icon has accepted the new ones; on failure
  // the record keeps them.
  if (shown) tray->icon = std::move(pixels);
  return done(shown);
}

command_result set_menu(const command_call& call, const tray_ptr& tray,
                        const std::optional<shown_menu>& menu) {
  // The new menu replaces the old one as a whole, and leaving it out removes the old one.
  show_menu(call, *tray, menu);
  return nlohmann::json();
}

// None: the platform's default folder.
command_result set_temp_dir_path(const command_call&, const tray_ptr& tray,
                                 const std::optional<absolute_folder>& path) {
  tray->native().set_icon_folder(path ? path->path : "");
  return nlohmann::json();
}

command_result set_title(const command_call&, const tray_ptr& tray,
                         const std::optional<std::string>& title) {
  // Leaving the title out clears it, both in the record and on the native icon.
  tray->title = title.value_or("");
  tray->native().set_title(tray->title);
  return nlohmann::json();
}

command_result set_visible(const command_call&, const tray_ptr& tray, bool visible) {
  tray->visible = visible;
  tray->native().set_visible(tray->visible);
  return nlohmann::json();
}

command_result set_icon_as_template(const command_call&, const tray_ptr& tray, bool as_template) {
  // Starts from the options in force, so changing one keeps the others: a tray with the tooltip
  // "Mail" still has it after this call. The copy becomes the record only if the platform accepts
  // it.
  platform::tray_options options = tray->options;
  options.icon_as_template = as_template;
  return done(set_options(*tray, options));
}

command_result set_show_menu_on_left_click(const command_call&, const tray_ptr& tray,
                                           bool enable) {
  // A refused change leaves the earlier click behaviour recorded and in force.
  platform::tray_options options = tray->options;
  options.menu_on_left_click = enable;
  return done(set_options(*tray, options));
}

command_result set_tooltip(const command_call&, const tray_ptr& tray,
                           const std::optional<std::string>& tooltip) {
  platform::tray_options options = tray->options;
  // None is a value of its own here and takes the tooltip away; the other options stay.
  options.tooltip = tooltip;
  return done(set_options(*tray, options));
}

// A new tray opens its menu on a left click unless the page says otherwise, and its icon is not a
// template. Arguments follow the order of the handlers' parameters.
constexpr command_entry kTrayCommands[] = {
    command<get_by_id>("get_by_id", {arg("id")}),
    command<new_tray>("new", {arg("id"), arg("icon_as_template", false),
                              arg("menu_on_left_click", true), arg("tooltip"), arg("title"),
                              arg("temp_dir_path"), arg("icon"), arg("menu")}),
    command<remove_by_id>("remove_by_id", {arg("id")}),
    command<set_icon>("set_icon", {arg("rid"), arg("icon")}),
    command<set_icon_as_template>("set_icon_as_template", {arg("rid"), arg("as_template")}),
    command<set_menu>("set_menu", {arg("rid"), arg("menu")}),
    command<set_show_menu_on_left_click>("set_show_menu_on_left_click",
                                         {arg("rid"), arg("enable")}),
    command<set_temp_dir_path>("set_temp_dir_path", {arg("rid"), arg("path")}),
    command<set_title>("set_title", {arg("rid"), arg("title")}),
    command<set_tooltip>("set_tooltip", {arg("rid"), arg("tooltip")}),
    command<set_visible>("set_visible", {arg("rid"), arg("visible")}),
};

}  // namespace

// The span refers to the constant table above, which lasts as long as the program, so callers may
// keep it.
std::span<const command_entry> tray_commands() { return kTrayCommands; }

}  // namespace tarvisk::framework
