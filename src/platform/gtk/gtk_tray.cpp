// Tray icons through the StatusNotifierItem protocol (libayatana-appindicator), with a GTK menu.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/gtk/gtk_menu.h"

namespace tarvisk::platform {
namespace {

// The icon a tray shows when the page gives none and its window has no icon either.
constexpr char kFallbackIconName[] = "application-x-executable";

std::string default_icon_folder(const std::string& app_identifier) {
  const char* runtime = g_get_user_runtime_dir();
  g_autofree gchar* folder = g_build_filename(runtime && *runtime ? runtime : g_get_tmp_dir(),
                                              app_identifier.c_str(), "tray", nullptr);
  return folder;
}

class gtk_tray_icon final : public tray_icon {
 public:
  gtk_tray_icon(std::string id, std::string app_identifier)
      : id_(std::move(id)),
        default_folder_(default_icon_folder(app_identifier)),
        icon_folder_(default_folder_) {
    indicator_ = app_indicator_new(id_.c_str(), kFallbackIconName,
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The library shows no item without a menu; an empty one stands in until the page sets one.
    set_menu(nullptr, "");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~gtk_tray_icon() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(gtk_menu_);
    g_object_unref(gtk_menu_);
    drop_icon_file();
  }

  void set_menu(menu_source* menu, const std::string& window_tag) override {
    GtkWidget* old = gtk_menu_;
    gtk_menu_ = gtk_menu_new();
    g_object_ref_sink(gtk_menu_);
    if (menu) gtk::attach_menu(GTK_MENU_SHELL(gtk_menu_), *menu, window_tag, nullptr);
    gtk_widget_show_all(gtk_menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu_));
    if (old) {
      gtk_widget_destroy(old);
      g_object_unref(old);
    }
  }

  // Hosts read the icon from a file; each change gets a file name of its own, since hosts keep
  // icons by name.
  status set_icon(const context::window_icon* icon) override {
    if (!icon) {
      drop_icon_file();
      app_indicator_set_icon_full(indicator_, kFallbackIconName, id_.c_str());
      return ok_status();
    }
    g_autoptr(GdkPixbuf) pixels = gtk::pixbuf_from_icon(*icon);
    if (!pixels) return error{"the image could not be turned into an icon"};
    if (g_mkdir_with_parents(icon_folder_.c_str(), 0700) != 0) {
      int code = errno;
      return error{"failed to create the folder \"" + icon_folder_ + "\": " +
                   std::strerror(code)};
    }
    static unsigned serial = 0;
    std::string name = "tray-icon-" + std::to_string(getpid()) + "-" +
                       std::to_string(++serial) + ".png";
    g_autofree gchar* file = g_build_filename(icon_folder_.c_str(), name.c_str(), nullptr);
    g_autoptr(GError) failure = nullptr;
    if (!gdk_pixbuf_save(pixels, file, "png", &failure, nullptr))
      return error{"failed to write the tray icon \"" + std::string(file) + "\": " +
                   failure->message};
    app_indicator_set_icon_full(indicator_, file, id_.c_str());
    drop_icon_file();
    icon_file_ = file;
    return ok_status();
  }

  void set_title(const std::string& title) override {
    app_indicator_set_title(indicator_, title.c_str());
  }
  void set_visible(bool visible) override {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE
                                                 : APP_INDICATOR_STATUS_PASSIVE);
  }
  // Only the defaults pass check_tray_options here: nothing to apply.
  void set_options(const tray_options&) override {}
  void set_icon_folder(const std::string& folder) override {
    icon_folder_ = folder.empty() ? default_folder_ : folder;
  }

 private:
  void drop_icon_file() {
    if (!icon_file_.empty()) g_unlink(icon_file_.c_str());
    icon_file_.clear();
  }

  std::string id_;
  std::string default_folder_;
  std::string icon_folder_;
  std::string icon_file_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* gtk_menu_ = nullptr;
};

}  // namespace

// The StatusNotifierItem host decides what a click does and the library has no tooltip; these
// are the settings that Linux can honour.
status check_tray_options(const tray_options& options) {
  if (options.icon_as_template)
    return error{"template icons are not supported on Linux: tray hosts draw icons as given"};
  if (!options.menu_on_left_click)
    return error{"a tray icon whose left click does not open its menu is not supported on "
                 "Linux: the StatusNotifierItem host opens the menu"};
  if (options.tooltip)
    return error{"tray tooltips are not supported on Linux: the StatusNotifierItem library "
                 "(libayatana-appindicator) offers none"};
  return ok_status();
}

result<std::unique_ptr<tray_icon>> create_tray_icon(const std::string& id,
                                                    const std::string& app_identifier) {
  return std::unique_ptr<tray_icon>(std::make_unique<gtk_tray_icon>(id, app_identifier));
}

}  // namespace tarvisk::platform
