// The base directories that the path service names: the application's own folders, named after
// its identifier, and the user's folders.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "context/result.h"

namespace tarvisk::framework {

// The user's folders as this session sees them; an empty text is a folder that is not set up.
struct user_folders {
  std::string home;
  std::string config;   // $XDG_CONFIG_HOME
  std::string data;     // $XDG_DATA_HOME
  std::string cache;    // $XDG_CACHE_HOME
  std::string runtime;  // $XDG_RUNTIME_DIR
  std::string temp;
  std::string executable_dir;
  // The XDG user directories by our name: "desktop", "document", "download", "audio",
  // "picture", "public", "template", "video".
  std::map<std::string, std::string> special;
};

// The folders of this process and user, from GLib.
user_folders current_user_folders();

// Every name that resolve_directory knows, in a stable order.
const std::vector<std::string_view>& base_directory_names();

// The folder `name` stands for: "app_config" and "app_data" under the configuration and data
// folders, "app_local_data" and "app_cache" under the data and cache folders, "app_log" as the
// application's cache folder's "logs", each joined with `identifier`; the user's own folders by
// name. Fails for a name it does not know and for a user folder that is not set up.
result<std::string> resolve_directory(std::string_view name, const user_folders& folders,
                                      std::string_view identifier);

}  // namespace tarvisk::framework
