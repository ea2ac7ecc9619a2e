// The tray group: a notification-area icon through the StatusNotifierItem protocol
// (libayatana-appindicator), with its menu, title, icon and visibility.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <cstring>

#include "framework/commands/group_table.h"
#include "gtk_groups/gtk_groups.h"
#include "gtk_groups/menu_resource.h"
#include "framework/posix_path.h"
#include "framework/window.h"
#include "platform/gtk/gtk_window.h"

namespace tarvisk::framework {

// A null result means that there is no such menu; apply_menu turns it into an error for the page.
std::shared_ptr<menu_node> menu_resource_of(const command_call& call, std::uint32_t rid);

namespace {

// The icon a tray shows when the page gives none and its window has no icon either.
constexpr char kFallbackIconName[] = "application-x-executable";

// Holds everything that one tray icon needs: the indicator, the GTK menu it shows, the model
// behind that menu and the icon file on disk. The model is kept by shared pointer, so the menu
// goes on working if the page lets go of its own menu resource.
class tray_resource final : public resource {
 public:
  tray_resource(std::string id, std::string icon_dir)
      : id_(std::move(id)), icon_dir_(std::move(icon_dir)) {
    // Uses id_ because the parameter was moved from above. The menu has to be set before the
    // status turns active, and no icon folder is created until an icon is written.
    indicator_ = app_indicator_new(id_.c_str(), kFallbackIconName,
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The library shows no item without a menu; an empty one stands in until the page sets one.
    set_menu(nullptr, "");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  // Hides the icon first, then releases the indicator before the menu it points to. Destroying the
  // GTK menu signals the model to forget it, which works because menu_ is still alive until this
  // body ends. The icon file goes last, when nothing shows it any more.
  ~tray_resource() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(gtk_menu_);
    g_object_unref(gtk_menu_);
    drop_icon_file();
  }

  const std::string& id() const { return id_; }

  // Builds the new menu completely and hands it to the indicator before the old one goes, so the
  // indicator is not left without a menu. A null model gives an empty menu.
  void set_menu(std::shared_ptr<menu_node> menu, const std::string& window) {
    GtkWidget* old = gtk_menu_;
    gtk_menu_ = gtk_menu_new();
    // A new GTK widget has a floating reference; sinking it makes this object an owner, which the
    // later unref pairs with.
    g_object_ref_sink(gtk_menu_);
    // No accelerator group is passed, so shortcuts are displayed in a tray menu but do not react
    // to keys.
    if (menu) menu->attach_shell(GTK_MENU_SHELL(gtk_menu_), window, nullptr);
    gtk_widget_show_all(gtk_menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu_));
    // If this was the last reference to the previous model, its destructor destroys `old` as well.
    // The reference taken when `old` was made keeps the pointer valid for the calls below.
    menu_ = std::move(menu);
    if (old) {
      gtk_widget_destroy(old);
      g_object_unref(old);
    }
  }

  // Hosts read the icon from a file; each change gets a file name of its own, since hosts keep
  // icons by name.
  status set_icon(GdkPixbuf* pixels) {
    // Without pixels the tray returns to the named fallback icon and needs no file.
    if (!pixels) {
      drop_icon_file();
      app_indicator_set_icon_full(indicator_, kFallbackIconName, id_.c_str());
      return ok_status();
    }
    // Mode 0700 keeps new folders to the user. errno is saved at once, since building the message
    // may change it.
    if (g_mkdir_with_parents(icon_dir_.c_str(), 0700) != 0) {
      int code = errno;
      return error{"failed to create the folder \"" + icon_dir_ + "\": " + std::strerror(code)};
    }
    // Shared by all trays of the process, with the process id in the name to keep programs that
    // use the same folder apart. The second icon written by process 4321 is
    // "tray-icon-4321-2.png".
    static unsigned serial = 0;
    std::string file = posix_path::join({icon_dir_, "tray-icon-" + std::to_string(getpid()) +
                                                        "-" + std::to_string(++serial) + ".png"});
    g_autoptr(GError) failure = nullptr;
    if (!gdk_pixbuf_save(pixels, file.c_str(), "png", &failure, nullptr))
      return error{"failed to write the tray icon \"" + file + "\": " + failure->message};
    // The indicator moves to the new file before the old one is deleted; icon_file_ names the old
    // one until then. If saving failed above, the previous icon and its file are still in place.
    app_indicator_set_icon_full(indicator_, file.c_str(), id_.c_str());
    drop_icon_file();
    icon_file_ = file;
    return ok_status();
  }

  // Takes effect with the next icon. The current file keeps its full path in icon_file_, so it is
  // still found and deleted after the folder changes.
  void set_icon_dir(std::string dir) { icon_dir_ = std::move(dir); }
  void set_title(const std::string& title) { app_indicator_set_title(indicator_, title.c_str()); }
  void set_visible(bool visible) {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE
                                                 : APP_INDICATOR_STATUS_PASSIVE);
  }

 private:
  // Clearing the name keeps a second call from deleting again. A failed delete is ignored.
  void drop_icon_file() {
    if (!icon_file_.empty()) g_unlink(icon_file_.c_str());
    icon_file_.clear();
  }

  std::string id_;
  std::string icon_dir_;
  std::string icon_file_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* gtk_menu_ = nullptr;
  std::shared_ptr<menu_node> menu_;
};

// Tray icons by id, those of the calling web view only.
std::uint32_t find_by_id(const command_call& call, const std::string& id) {
  // Returns 0 for no match, so the callers depend on the resource table not giving out 0 as an id.
  for (const auto& [rid, tray] : resources(call).all<tray_resource>(call.webview_label))
    if (tray->id() == id) return rid;
  return 0;
}

// Gives a folder named after the application inside the user's runtime directory, or inside the
// temporary directory if GLib reports none.
std::string default_icon_dir(const command_call& call) {
  const char* runtime = g_get_user_runtime_dir();
  return posix_path::join({runtime && *runtime ? runtime : g_get_tmp_dir(),
                           call.app.context().identifier(), "tray"});
}

result<std::shared_ptr<tray_resource>> tray_arg(const command_call& call) {
  auto rid = command_args(call).u32("rid");
  if (!rid) return rid.failure();
  auto tray = resources(call).get<tray_resource>(call.webview_label, rid.value());
  if (!tray) return invalid_arg(call, "rid", "no tray icon with id " + std::to_string(rid.value()));
  return tray;
}

// The icon named by the argument `arg` (an image id), else the calling window's own icon.
result<GdkPixbuf*> icon_pixels(const command_call& call, std::string_view arg) {
  // Both branches return a reference that the caller must release. A successful null result means
  // that neither the argument nor the window supplied an icon.
  if (command_args(call).has(arg)) {
    auto image = image_arg(call, arg);
    if (!image) return image.failure();
    GdkPixbuf* pixels = image.value()->to_pixbuf();
    if (!pixels) return error{"the image could not be turned into an icon"};
    return pixels;
  }
  window* w = call.app.windows().find(call.window_label);
  GdkPixbuf* own = w ? gtk_window_get_icon(platform::gtk::window_of(native_window(*w))) : nullptr;
  // The window keeps its own reference to its icon, so another is added here to match the new
  // pixbuf of the other branch.
  return own ? static_cast<GdkPixbuf*>(g_object_ref(own)) : nullptr;
}

status apply_icon(const command_call& call, tray_resource& tray, std::string_view arg) {
  auto pixels = icon_pixels(call, arg);
  if (!pixels) return pixels.failure();
  // Takes over the reference from icon_pixels. A null value is passed on, and set_icon then shows
  // the fallback icon.
  g_autoptr(GdkPixbuf) owned = pixels.value();
  return tray.set_icon(owned);
}

// Leaving out "menu" replaces the current menu with an empty one. An unknown id returns before
// set_menu, so the present menu stays.
status apply_menu(const command_call& call, tray_resource& tray) {
  auto rid = command_args(call).optional_u32("menu");
  if (!rid) return rid.failure();
  std::shared_ptr<menu_node> menu;
  // Tests whether an id was given, not whether it differs from zero.
  if (rid.value()) {
    menu = menu_resource_of(call, *rid.value());
    if (!menu) return invalid_arg(call, "menu", "no menu with id " + std::to_string(*rid.value()));
  }
  tray.set_menu(std::move(menu), call.window_label);
  return ok_status();
}

// An absent argument leaves the folder as it was; a relative path is refused.
status apply_icon_dir(const command_call& call, tray_resource& tray, std::string_view arg) {
  auto dir = command_args(call).optional_string(arg);
  if (!dir) return dir.failure();
  if (!dir.value()) return ok_status();
  if (!posix_path::is_absolute(*dir.value()))
    return invalid_arg(call, arg, "expected an absolute path");
  tray.set_icon_dir(posix_path::normalize(*dir.value()));
  return ok_status();
}

// The StatusNotifierItem host decides what a click does and the library has no tooltip; these
// are the settings that Linux can honour.
status check_linux_settings(const command_call& call, std::string_view template_arg,
                            std::string_view left_click_arg, std::string_view tooltip_arg) {
  // Only a value that asks for something else than the default is an error: a missing or false
  // template flag passes, and so does a missing or true left click. Any tooltip text at all is
  // refused.
  command_args args(call);
  auto as_template = args.optional_boolean(template_arg);
  if (!as_template) return as_template.failure();
  if (as_template.value().value_or(false))
    return error{"template icons are not supported on Linux: tray hosts draw icons as given"};
  auto left_click = args.optional_boolean(left_click_arg);
  if (!left_click) return left_click.failure();
  if (!left_click.value().value_or(true))
    return error{"a tray icon whose left click does not open its menu is not supported on "
                 "Linux: the StatusNotifierItem host opens the menu"};
  auto tooltip = args.optional_string(tooltip_arg);
  if (!tooltip) return tooltip.failure();
  if (tooltip.value())
    return error{"tray tooltips are not supported on Linux: the StatusNotifierItem library "
                 "(libayatana-appindicator) offers none"};
  return ok_status();
}

// Reads and checks what it can before making the tray, because the constructor already shows an
// icon.
command_result new_tray(const command_call& call) {
  command_args args(call);
  auto id = args.optional_string("id");
  if (!id) return id.failure();
  static unsigned serial = 0;
  // The argument of value_or is evaluated even when the page gives an id, so numbers can be
  // skipped: after one tray named by the page, the next unnamed one ends in "-tray-2".
  std::string tray_id = id.value().value_or(call.app.context().identifier() + "-tray-" +
                                            std::to_string(++serial));
  if (tray_id.empty()) return invalid_arg(call, "id", "must not be empty");
  // Compares with the calling web view's own trays only, so two web views may use the same id.
  if (find_by_id(call, tray_id))
    return invalid_arg(call, "id", "a tray icon with id `" + tray_id + "` exists already");
  if (status linux_ok = check_linux_settings(call, "icon_as_template", "menu_on_left_click",
                                             "tooltip");
      !linux_ok)
    return linux_ok.failure();
  auto title = args.optional_string("title");
  if (!title) return title.failure();

  // Until it is added to the table, this pointer is the only owner; returning on an error below
  // destroys the tray and takes its icon away again.
  auto tray = std::make_shared<tray_resource>(tray_id, default_icon_dir(call));
  // The list is built first, so all three steps run, from left to right, before the loop looks at
  // a result; the first failure in that order is reported. The folder must come before the icon,
  // which is written into it.
  for (status step : {apply_icon_dir(call, *tray, "temp_dir_path"), apply_icon(call, *tray, "icon"),
                      apply_menu(call, *tray)})
    if (!step) return step.failure();
  if (title.value()) tray->set_title(*title.value());
  std::uint32_t rid = resources(call).add(call.webview_label, tray);
  return nlohmann::json{{"rid", rid}, {"id", tray_id}};
}

// An unknown id is no error here: the answer is null, whereas remove_by_id fails for it.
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

// Wraps a step that works on a tray into a command: it finds the tray by "rid", applies the step
// and answers null on success. The step is a template argument, so each instance is a plain
// function that fits the command table.
template <status (*Apply)(const command_call&, tray_resource&)>
command_result with_tray(const command_call& call) {
  auto tray = tray_arg(call);
  if (!tray) return tray.failure();
  status applied = Apply(call, *tray.value());
  if (!applied) return applied.failure();
  return nlohmann::json();
}

// A call without "icon" goes back to the window's own icon, or to the fallback if it has none.
status icon_step(const command_call& call, tray_resource& tray) {
  return apply_icon(call, tray, "icon");
}
// Leaving out the path restores the default folder, unlike apply_icon_dir, which would change
// nothing.
status temp_dir_step(const command_call& call, tray_resource& tray) {
  if (!command_args(call).has("path")) {
    tray.set_icon_dir(default_icon_dir(call));
    return ok_status();
  }
  return apply_icon_dir(call, tray, "path");
}
// A missing title clears the current one, whereas new_tray leaves the title alone if none is
// given.
status title_step(const command_call& call, tray_resource& tray) {
  auto title = command_args(call).optional_string("title");
  if (!title) return title.failure();
  tray.set_title(title.value().value_or(""));
  return ok_status();
}
status visible_step(const command_call& call, tray_resource& tray) {
  auto visible = command_args(call).boolean("visible");
  if (!visible) return visible.failure();
  tray.set_visible(visible.value());
  return ok_status();
}
// The flag is read as a required argument first, since the shared check takes a missing one as
// false. False then succeeds without touching the tray, and true is refused.
status template_step(const command_call& call, tray_resource&) {
  auto as_template = command_args(call).boolean("as_template");
  if (!as_template) return as_template.failure();
  return check_linux_settings(call, "as_template", "", "");
}
// Follows the same pattern with the opposite default: true succeeds and changes nothing, false is
// refused.
status left_click_step(const command_call& call, tray_resource&) {
  auto on_left = command_args(call).boolean("enable");
  if (!on_left) return on_left.failure();
  return check_linux_settings(call, "", "enable", "");
}
// Succeeds only when no tooltip is given, as there is none to remove.
status tooltip_step(const command_call& call, tray_resource&) {
  return check_linux_settings(call, "", "", "tooltip");
}

// Commands wrapped in with_tray act on an existing tray and need its "rid"; the other three work
// with the page's own string id.
constexpr command_entry kTrayCommands[] = {
    {"get_by_id", get_by_id},
    {"new", new_tray},
    {"remove_by_id", remove_by_id},
    {"set_icon", with_tray<icon_step>},
    {"set_icon_as_template", with_tray<template_step>},
    {"set_menu", with_tray<apply_menu>},
    {"set_show_menu_on_left_click", with_tray<left_click_step>},
    {"set_temp_dir_path", with_tray<temp_dir_step>},
    {"set_title", with_tray<title_step>},
    {"set_tooltip", with_tray<tooltip_step>},
    {"set_visible", with_tray<visible_step>},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const command_entry> tray_commands() { return kTrayCommands; }

}  // namespace tarvisk::framework
