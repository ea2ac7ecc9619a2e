#include "framework/base_directory.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

#include "framework/native_path.h"

namespace tarvisk::framework {
namespace {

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

std::string or_empty(const char* text) { return text ? text : ""; }

}  // namespace

user_folders current_user_folders() {
  user_folders folders;
  folders.home = or_empty(g_get_home_dir());
  folders.config = or_empty(g_get_user_config_dir());
  folders.data = or_empty(g_get_user_data_dir());
  folders.cache = or_empty(g_get_user_cache_dir());
  folders.runtime = or_empty(g_get_user_runtime_dir());
  folders.temp = or_empty(g_get_tmp_dir());
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe) folders.executable_dir = posix_path::dirname(exe);
  for (const auto& [name, which] : kSpecialFolders)
    folders.special[name] = or_empty(g_get_user_special_dir(which));
  return folders;
}

const std::vector<std::string_view>& base_directory_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all{"app_cache", "app_config", "app_data", "app_local_data",
                                      "app_log",   "cache",      "config",   "data",
                                      "executable", "font",      "home",     "local_data",
                                      "resource",  "runtime",    "temp"};
    for (const auto& [name, which] : kSpecialFolders) all.emplace_back(name);
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

result<std::string> resolve_directory(std::string_view name, const user_folders& folders,
                                      std::string_view identifier) {
  auto under = [&](const std::string& base, std::string_view what,
                   std::vector<std::string> rest) -> result<std::string> {
    if (base.empty()) return error{"the " + std::string(what) + " folder is not known"};
    rest.insert(rest.begin(), base);
    return native_path::join(rest);
  };
  const std::string id(identifier);
  if (name == "app_config") return under(folders.config, "configuration", {id});
  if (name == "app_data" || name == "app_local_data") return under(folders.data, "data", {id});
  if (name == "app_cache") return under(folders.cache, "cache", {id});
  if (name == "app_log") return under(folders.cache, "cache", {id, "logs"});
  if (name == "home") return under(folders.home, "home", {});
  if (name == "config") return under(folders.config, "configuration", {});
  if (name == "data" || name == "local_data") return under(folders.data, "data", {});
  if (name == "cache") return under(folders.cache, "cache", {});
  if (name == "font") return under(folders.data, "data", {"fonts"});
  if (name == "runtime") return under(folders.runtime, "runtime", {});
  if (name == "temp") return under(folders.temp, "temporary", {});
  // The resources of a program installed as files sit beside its executable.
  if (name == "executable" || name == "resource")
    return under(folders.executable_dir, "executable's", {});
  if (auto it = folders.special.find(std::string(name)); it != folders.special.end())
    return under(it->second, it->first, {});
  for (const auto& [special, which] : kSpecialFolders)
    if (name == special) return error{"the " + std::string(name) + " folder is not known"};
  return error{"unknown directory `" + std::string(name) + "`"};
}

}  // namespace tarvisk::framework
