// The system services through GLib and GIO.

#include "platform/system_services.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <utility>

namespace tarvisk::platform {
namespace {

// Both special_folder_names and current_user_folders walk this table, so each listed name has an
// entry in `special`. A new row needs the array's count raised.
constexpr std::array<std::pair<const char*, GUserDirectory>, 8> kSpecialFolders{{
    {"desktop", G_USER_DIRECTORY_DESKTOP},
    {"document", G_USER_DIRECTORY_DOCUMENTS},
    {"download", G_USER_DIRECTORY_DOWNLOAD},
    {"audio", G_USER_DIRECTORY_MUSIC},
    {"picture", G_USER_DIRECTORY_PICTURES},
    {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
    {"template", G_USER_DIRECTORY_TEMPLATES},
    {"video", G_USER_DIRECTORY_VIDEOS},
}};

// GLib returns nullptr for what it does not know, and a std::string must not be built from that.
std::string or_empty(const char* text) { return text ? text : ""; }

// The monitor outlives this object and holds its address as signal data, hence the disconnect in
// the destructor.
class gio_network_watch final : public network_watch {
 public:
  explicit gio_network_watch(std::function<void(bool)> changed)
      : changed_(std::move(changed)), monitor_(g_network_monitor_get_default()) {
    g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
  }
  ~gio_network_watch() override { g_signal_handlers_disconnect_by_data(monitor_, this); }

 private:
  // An exception must not pass through GLib's C code: one thrown by `changed_`, or an empty
  // `changed_`, ends the program.
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
    static_cast<gio_network_watch*>(data)->changed_(available != FALSE);
  }

  std::function<void(bool)> changed_;
  GNetworkMonitor* monitor_;  // the process's default monitor, not owned
};

}  // namespace

// Built on the first call and kept, so the reference stays valid.
const std::vector<std::string>& special_folder_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const auto& [name, which] : kSpecialFolders) all.emplace_back(name);
    return all;
  }();
  return names;
}

// A folder that is not known is left empty rather than reported as a failure.
user_folders current_user_folders() {
  user_folders folders;
  folders.home = or_empty(g_get_home_dir());
  folders.config = or_empty(g_get_user_config_dir());
  folders.data = or_empty(g_get_user_data_dir());
  // XDG has one data folder, which stays on the machine.
  folders.local_data = folders.data;
  folders.cache = or_empty(g_get_user_cache_dir());
  folders.runtime = or_empty(g_get_user_runtime_dir());
  folders.temp = or_empty(g_get_tmp_dir());
  // Without a data folder the result would be the relative path "fonts".
  if (!folders.data.empty()) {
    g_autofree char* fonts = g_build_filename(folders.data.c_str(), "fonts", nullptr);
    folders.font = fonts;
  }
  if (std::string exe = executable_path(); !exe.empty()) {
    g_autofree char* dir = g_path_get_dirname(exe.c_str());
    folders.executable_dir = dir;
  }
  // A folder the user has not set up still gets its entry, with empty text.
  for (const auto& [name, which] : kSpecialFolders)
    folders.special[name] = or_empty(g_get_user_special_dir(which));
  return folders;
}

// The kernel's link to the running program; empty when it cannot be read.
std::string executable_path() {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  return or_empty(exe);
}

std::string current_directory() {
  g_autofree char* cwd = g_get_current_dir();
  return or_empty(cwd);
}

// Most preferred first, with the plainer forms of each locale: de_DE.UTF-8 also gives de_DE and
// de, and the list ends with "C".
std::vector<std::string> preferred_language_names() {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  return names;
}

std::unique_ptr<network_watch> watch_network(std::function<void(bool available)> changed) {
  return std::make_unique<gio_network_watch>(std::move(changed));
}

status open_with_default_app(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  // This local hides the type of the same name, which is why the return below spells out
  // tarvisk::error.
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error))
    return tarvisk::error{error ? error->message : "no application opens this file"};
  return ok_status();
}

// None when no application is registered for the scheme.
std::optional<std::string> scheme_handler_name(const std::string& scheme) {
  g_autoptr(GAppInfo) app = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!app) return std::nullopt;
  const char* name = g_app_info_get_display_name(app);
  return std::string(name ? name : g_app_info_get_name(app));
}

status open_with_scheme_handler(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return tarvisk::error{error ? error->message : "no application opens this link"};
  return ok_status();
}

namespace {

// The folder that holds `path`, opened with its default application.
status open_folder_of(const std::string& path) {
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  return open_with_default_app(folder);
}

}  // namespace

// With a session bus, success means only that the request was sent; what happens later is not
// reported. Without one, the caller gets the result of opening the folder.
status show_in_folder(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return open_folder_of(path);
  // The file managers' common interface, asked without waiting; a desktop without one gets the
  // folder opened.
  const char* uris[] = {uri, nullptr};
  // The answer arrives through the main loop, after this function has returned. An error or no
  // reply within 10 seconds leads to the fallback.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // A copy made for this callback, since the caller's string may be gone by now; it is freed
        // here.
        g_autofree char* path = static_cast<char*>(data);
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) (void)open_folder_of(path);
      },
      g_strdup(path.c_str()));
  return ok_status();
}

// Returns nothing on success. An existing `to` is never overwritten, and a separate check
// beforehand would leave a gap in which the name could be taken.
std::optional<rename_error> rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return std::nullopt;
  int code = errno;
  // A file system without the no-replace rename: a hard link fails just the same when the
  // name is taken.
  if (code == EINVAL || code == ENOSYS) {
    // Linking before unlinking means the file has a name at each moment. Folders cannot be
    // hard-linked, so for them the link's error is returned.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return std::nullopt;
    }
    code = errno;
  }
  // The first field tells a taken name from other failures, whichever of the two ways was tried.
  return rename_error{code == EEXIST, std::strerror(code)};
}

// Linux allows 15 characters; a longer name is refused and the thread keeps its old one.
void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The message goes in as an argument, so a percent sign in it is not read as a format.
void write_debug(const std::string& message) { g_debug("%s", message.c_str()); }

}  // namespace tarvisk::platform
