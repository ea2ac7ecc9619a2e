// The bridge script that every page of every web view runs first: the marker, the frozen
// bridge object, the invoke key of the process and the drag regions.
#pragma once

#include <string>

namespace tarvisk::framework {

inline constexpr const char kDragRegionAttribute[] = "data-tarvisk-drag-region";

// The script for this process. `invoke_key` goes in through a JSON encoder. With
// `freeze_prototype` the script starts by freezing Object.prototype; otherwise that slot is empty.
std::string make_bridge_script(const std::string& invoke_key, bool freeze_prototype);

}  // namespace tarvisk::framework
