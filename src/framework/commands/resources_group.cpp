// The resources group: what every group that keeps resources shares, closing one by id.
#include "framework/commands/group_table.h"

namespace tarvisk::framework {
namespace {

command_result close(const command_call& call, std::uint32_t rid) {
  if (!resources(call).close(call.webview_label, rid))
    return invalid_arg(call, "rid", "no resource with id " + std::to_string(rid));
  return nlohmann::json();
}

constexpr command_entry kResourcesCommands[] = {command<close>("close", {arg("rid")})};

}  // namespace

std::span<const command_entry> resources_commands() { return kResourcesCommands; }

}  // namespace tarvisk::framework
