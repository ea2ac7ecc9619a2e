// The path group: the system's path functions and the base directories.
#include "framework/base_directory.h"
#include "framework/commands/group_table.h"
#include "framework/native_path.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

using path_list = std::vector<std::string>;

// A call that leaves out `ext` gets the default declared in the command table below.
command_result basename(const command_call&, const std::string& path, const std::string& ext) {
  return native_path::basename(path, ext);
}

command_result dirname(const command_call&, const std::string& path) {
  return native_path::dirname(path);
}

command_result extname(const command_call&, const std::string& path) {
  return native_path::extname(path);
}

command_result is_absolute(const command_call&, const std::string& path) {
  return native_path::is_absolute(path);
}

command_result normalize(const command_call&, const std::string& path) {
  return native_path::normalize(path);
}

command_result join(const command_call&, const path_list& paths) {
  return native_path::join(paths);
}

command_result resolve(const command_call&, const path_list& paths) {
  // The current directory is read at each call, so the same relative paths can give another result
  // once the process has changed it.
  return native_path::resolve(paths, platform::current_directory());
}

command_result resolve_directory(const command_call& call, const std::string& directory,
                                 const std::optional<std::string>& path) {
  // Checked before the directory is looked up, so when both arguments are wrong the error names
  // `path`.
  if (path && native_path::has_root(*path))
    return invalid_arg(call, "path", "expected a path relative to the directory");
  // The qualified name is needed: inside this handler the bare name would find the handler itself.
  auto folder = framework::resolve_directory(directory, platform::current_user_folders(),
                                             call.app.context().identifier());
  // An unknown or unavailable directory is reported as an error of that argument, with the
  // lookup's own message.
  if (!folder) return invalid_arg(call, "directory", folder.message());
  // Without a path the folder is returned just as the lookup gave it, not passed through `join`.
  if (!path || path->empty()) return folder.value();
  return native_path::join({folder.value(), *path});
}

// Each entry lists its arguments in the order of the handler's parameters after the call, so the
// two have to change together.
constexpr command_entry kPathCommands[] = {
    command<basename>("basename", {arg("path"), arg("ext", "")}),
    command<dirname>("dirname", {arg("path")}),
    command<extname>("extname", {arg("path")}),
    command<is_absolute>("is_absolute", {arg("path")}),
    command<join>("join", {arg("paths")}),
    command<normalize>("normalize", {arg("path")}),
    command<resolve>("resolve", {arg("paths")}),
    command<resolve_directory>("resolve_directory", {arg("directory"), arg("path")}),
};

}  // namespace

std::span<const command_entry> path_commands() { return kPathCommands; }

}  // namespace tarvisk::framework
