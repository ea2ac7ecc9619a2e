// The base directories that the path service names: the application's own folders, named after
// its identifier, and the user's folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/result.h"
#include "platform/system_services.h"

namespace tarvisk::framework {

// The user's folders as the system gives them (platform::current_user_folders).
using platform::user_folders;

// Every name that resolve_directory knows, in a stable order.
const std::vector<std::string_view>& base_directory_names();

// The folder `name` stands for: "app_config", "app_data", "app_local_data" and "app_cache"
// under the configuration, data, local data and cache folders, "app_log" as the application's
// cache folder's "logs", each joined with `identifier`; the user's own folders by name. Fails for a name it does not know and for a user folder that is not set up.
result<std::string> resolve_directory(std::string_view name, const user_folders& folders,
                                      std::string_view identifier);

}  // namespace tarvisk::framework
