/*
 * Maps directory names to paths built from the user folders passed in, and lists the names it
 * accepts. A name added to one function has to be added to the other, since the list and the chain
 * of comparisons are separate.
 */
#include "framework/base_directory.h"

#include <algorithm>

#include "framework/native_path.h"

namespace tarvisk::framework {

const std::vector<std::string_view>& base_directory_names() {
  // Built once, on the first call; the language makes that safe across threads.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all{"app_cache", "app_config", "app_data", "app_local_data",
                                      "app_log",   "cache",      "config",   "data",
                                      "executable", "font",      "home",     "local_data",
                                      "resource",  "runtime",    "temp"};
    // The list holds views, not copies, so these strings must outlive it.
    for (const std::string& name : platform::special_folder_names()) all.emplace_back(name);
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

result<std::string> resolve_directory(std::string_view name, const user_folders& folders,
                                      std::string_view identifier) {
  // An empty base counts as unknown. Without that test, joining "" with "my.app" would give a
  // relative path instead of an error.
  auto under = [&](const std::string& base, std::string_view what,
                   std::vector<std::string> rest) -> result<std::string> {
    if (base.empty()) return error{"the " + std::string(what) + " folder is not known"};
    rest.insert(rest.begin(), base);
    return native_path::join(rest);
  };
  const std::string id(identifier);
  if (name == "app_config") return under(folders.config, "configuration", {id});
  if (name == "app_data") return under(folders.data, "data", {id});
  if (name == "app_local_data") return under(folders.local_data, "local data", {id});
  if (name == "app_cache") return under(folders.cache, "cache", {id});
  // With cache "/c" and identifier "my.app", the parts joined are "/c", "my.app" and "logs".
  if (name == "app_log") return under(folders.cache, "cache", {id, "logs"});
  if (name == "home") return under(folders.home, "home", {});
  if (name == "config") return under(folders.config, "configuration", {});
  if (name == "data") return under(folders.data, "data", {});
  if (name == "local_data") return under(folders.local_data, "local data", {});
  if (name == "cache") return under(folders.cache, "cache", {});
  if (name == "font") return under(folders.font, "font", {});
  if (name == "runtime") return under(folders.runtime, "runtime", {});
  if (name == "temp") return under(folders.temp, "temporary", {});
  // The resources of a program installed as files sit beside its executable.
  if (name == "executable" || name == "resource")
    return under(folders.executable_dir, "executable's", {});
  // Looked up after the fixed names, so a special folder cannot replace one of them.
  if (auto it = folders.special.find(std::string(name)); it != folders.special.end())
    return under(it->second, it->first, {});
  // Tells a known special folder that this user lacks from a name that is not known at all.
  for (const std::string& special : platform::special_folder_names())
    if (name == special) return error{"the " + special + " folder is not known"};
  return error{"unknown directory `" + std::string(name) + "`"};
}

}  // namespace tarvisk::framework
