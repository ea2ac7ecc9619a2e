// Where the engine keeps its profile: decided here for both systems, from the same folders the
// path commands resolve.
#include "framework/base_directory.h"
#include "platform/system_services.h"
#include "webview/environment.h"

namespace tarvisk::webview {

profile_folders profile_folders_for(const std::string& identifier) {
  const platform::user_folders folders = platform::current_user_folders();
  result<std::string> data = framework::resolve_directory("app_local_data", folders, identifier);
  result<std::string> cache = framework::resolve_directory("app_cache", folders, identifier);
  return {data ? data.value() : std::string(), cache ? cache.value() : std::string()};
}

}  // namespace tarvisk::webview
