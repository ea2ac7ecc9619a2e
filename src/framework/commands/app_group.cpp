// The app group: the application's identity, how it was installed, application listeners.
#include <fstream>

#include "framework/commands/event_name.h"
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

command_result register_listener(const command_call& call, const event_name& event,
                                 std::uint32_t handler) {
  // Kept for the page; no application event exists on Linux, so none is ever delivered.
  call.app.builtins().app_listeners.listen(event.text, {}, call.webview_label, handler);
  return nlohmann::json();
}

command_result remove_listener(const command_call& call, const event_name& event,
                               std::uint32_t handler) {
  auto& listeners = call.app.builtins().app_listeners;
  for (const event_listener& l : listeners.reached(event.text, {}))
    if (l.webview == call.webview_label && l.handler == handler) listeners.unlisten(l.event, l.id);
  return nlohmann::json();
}

constexpr command_entry kAppCommands[] = {
    command<bundle_type>("bundle_type"),
    command<framework_version>("framework_version"),
    command<identifier>("identifier"),
    command<name>("name"),
    command<register_listener>("register_listener", {arg("event"), arg("handler")}),
    command<remove_listener>("remove_listener", {arg("event"), arg("handler")}),
    command<version>("version"),
};

}  // namespace

std::span<const command_entry> app_commands() { return kAppCommands; }

}  // namespace tarvisk::framework
