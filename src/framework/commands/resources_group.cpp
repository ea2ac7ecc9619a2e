// The resources group: what every group that keeps resources shares, closing one by id.
#include "framework/commands/group_table.h"

namespace tarvisk::framework {
namespace {

command_result close(const command_call& call) {
  auto rid = command_args(call).u32("rid");
  if (!rid) return rid.failure();
  if (!resources(call).close(call.webview_label, rid.value()))
    return invalid_arg(call, "rid", "no resource with id " + std::to_string(rid.value()));
  return nlohmann::json();
}

constexpr command_entry kResourcesCommands[] = {{"close", close}};

}  // namespace

std::span<const command_entry> resources_commands() { return kResourcesCommands; }

}  // namespace tarvisk::framework
