// The app group: the application's identity, how it was installed, application listeners.
#include <fstream>

#include "framework/commands/group_table.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

// The package whose file list names this program when it was installed from the Debian package.
constexpr char kDebianFileList[] = "/var/lib/dpkg/info/tarvisk.list";

command_result name(const command_call& call) { return call.app.context().product_name(); }
command_result version(const command_call& call) { return call.app.context().version(); }
command_result identifier(const command_call& call) { return call.app.context().identifier(); }
command_result framework_version(const command_call&) { return std::string(kFrameworkVersion); }

// "deb" when this executable is one that the Debian package installed, else null.
command_result bundle_type(const command_call&) {
  const std::string exe = platform::executable_path();
  if (exe.empty()) return nlohmann::json();
  std::ifstream list(kDebianFileList);
  for (std::string line; std::getline(list, line);)
    if (line == exe) return "deb";
  return nlohmann::json();
}

result<std::pair<std::string, std::uint32_t>> listener_args(const command_call& call) {
  command_args args(call);
  auto event = args.string("event");
  if (!event) return event.failure();
  if (!is_valid_event_name(event.value()))
    return invalid_arg(call, "event",
                       "event names may only hold letters, digits, `-`, `/`, `:` and `_`");
  auto handler = args.u32("handler");
  if (!handler) return handler.failure();
  return std::pair(event.value(), handler.value());
}

command_result register_listener(const command_call& call) {
  auto parsed = listener_args(call);
  if (!parsed) return parsed.failure();
  // Kept for the page; no application event exists on Linux, so none is ever delivered.
  call.app.builtins().app_listeners.listen(parsed.value().first, {}, call.webview_label,
                                           parsed.value().second);
  return nlohmann::json();
}

command_result remove_listener(const command_call& call) {
  auto parsed = listener_args(call);
  if (!parsed) return parsed.failure();
  auto& listeners = call.app.builtins().app_listeners;
  for (const event_listener& l : listeners.reached(parsed.value().first, {}))
    if (l.webview == call.webview_label && l.handler == parsed.value().second)
      listeners.unlisten(l.event, l.id);
  return nlohmann::json();
}

constexpr command_entry kAppCommands[] = {
    {"bundle_type", bundle_type},
    {"framework_version", framework_version},
    {"identifier", identifier},
    {"name", name},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
    {"version", version},
};

}  // namespace

std::span<const command_entry> app_commands() { return kAppCommands; }

}  // namespace tarvisk::framework
