// What the layers above ask of the system beyond windows and the loop: the user's folders and
// languages, this program's place, the current directory, whether the network is there, and
// where debug records go. One implementation per toolkit (gtk/, win32/), like platform.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/result.h"

namespace tarvisk::platform {

// How this system writes paths: between a folder and its entries, and between paths in a list.
#ifdef _WIN32
inline constexpr char kPathSeparator[] = "\\";
inline constexpr char kPathDelimiter[] = ";";
#else
inline constexpr char kPathSeparator[] = "/";
inline constexpr char kPathDelimiter[] = ":";
#endif

// The user's folders as this session sees them; an empty text is a folder that is not set up.
struct user_folders {
  std::string home;
  std::string config;      // roaming configuration
  std::string data;        // roaming data
  std::string local_data;  // data that stays on this machine
  std::string cache;
  std::string runtime;     // per-session files; none on Windows
  std::string temp;
  std::string font;        // the user's own fonts; none on Windows
  std::string executable_dir;
  // The user's own folders by our name: "desktop", "document", "download", "audio", "picture",
  // "public", "template", "video".
  std::map<std::string, std::string> special;
};

// The names of `user_folders::special`, in a stable order.
const std::vector<std::string>& special_folder_names();

// The folders of this process and user.
user_folders current_user_folders();

// The full path of this program's executable; empty when the system does not say.
std::string executable_path();

// The current working directory; empty when it cannot be read.
std::string current_directory();

// The user's interface languages, most preferred first, as the system names them:
// "zh_CN.UTF-8", "zh_CN", "zh", "C" from the POSIX locale, "zh-CN", "en-US" on Windows.
std::vector<std::string> preferred_language_names();

// Tells its callback, on the main thread, whenever the network's availability may have changed,
// with whether it is available now, until the watch is destroyed. Main thread.
class network_watch {
 public:
  virtual ~network_watch() = default;
};
std::unique_ptr<network_watch> watch_network(std::function<void(bool available)> changed);

// Opens the file at `path` with the user's default application for its type. Fails when there
// is none or it could not be started.
status open_with_default_app(const std::string& path);

// The name of the application that opens links of `scheme` ("mailto"), as the desktop shows it;
// none when no application does.
std::optional<std::string> scheme_handler_name(const std::string& scheme);

// Hands `uri` to the application that opens links of its scheme. Fails when there is none or it
// could not be started.
status open_with_scheme_handler(const std::string& uri);

// Shows the folder that holds `path` in the file manager, with the file selected where the file
// manager can; otherwise just opens the folder.
status show_in_folder(const std::string& path);

// Renames `from` to `to` in one step unless `to` exists; never replaces a file. The error's
// `exists` is set when `to` exists.
struct rename_error {
  bool exists = false;
  std::string message;
};
std::optional<rename_error> rename_no_replace(const std::string& from, const std::string& to);

// Names the calling thread for debuggers and the system's tools. Linux keeps at most 15 bytes.
void name_current_thread(const char* name);

// A diagnostic record that nobody sees unless asked: GLib's debug log on Linux, dropped on
// Windows.
void write_debug(const std::string& message);

}  // namespace tarvisk::platform
