// The path group: the system's path functions and the base directories.
#include "framework/base_directory.h"
#include "framework/commands/group_table.h"
#include "framework/native_path.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

template <typename Fn>
command_result on_path(const command_call& call, Fn fn) {
  auto path = command_args(call).string("path");
  if (!path) return path.failure();
  return fn(path.value());
}

command_result basename(const command_call& call) {
  command_args args(call);
  auto ext = args.optional_string("ext");
  if (!ext) return ext.failure();
  return on_path(call, [&](const std::string& p) {
    return native_path::basename(p, ext.value().value_or(""));
  });
}

command_result dirname(const command_call& call) {
  return on_path(call, [](const std::string& p) { return native_path::dirname(p); });
}

command_result extname(const command_call& call) {
  return on_path(call, [](const std::string& p) { return native_path::extname(p); });
}

command_result is_absolute(const command_call& call) {
  return on_path(call, [](const std::string& p) { return native_path::is_absolute(p); });
}

command_result normalize(const command_call& call) {
  return on_path(call, [](const std::string& p) { return native_path::normalize(p); });
}

command_result join(const command_call& call) {
  auto paths = command_args(call).strings("paths");
  if (!paths) return paths.failure();
  return native_path::join(paths.value());
}

command_result resolve(const command_call& call) {
  auto paths = command_args(call).strings("paths");
  if (!paths) return paths.failure();
  return native_path::resolve(paths.value(), platform::current_directory());
}

command_result resolve_directory(const command_call& call) {
  command_args args(call);
  auto directory = args.string("directory");
  if (!directory) return directory.failure();
  auto path = args.optional_string("path");
  if (!path) return path.failure();
  if (path.value() && native_path::has_root(*path.value()))
    return invalid_arg(call, "path", "expected a path relative to the directory");
  auto folder = framework::resolve_directory(directory.value(), platform::current_user_folders(),
                                             call.app.context().identifier());
  if (!folder) return invalid_arg(call, "directory", folder.message());
  if (!path.value() || path.value()->empty()) return folder.value();
  return native_path::join({folder.value(), *path.value()});
}

constexpr command_entry kPathCommands[] = {
    {"basename", basename},   {"dirname", dirname}, {"extname", extname},
    {"is_absolute", is_absolute}, {"join", join},   {"normalize", normalize},
    {"resolve", resolve},     {"resolve_directory", resolve_directory},
};

}  // namespace

std::span<const command_entry> path_commands() { return kPathCommands; }

}  // namespace tarvisk::framework
