// Labels of pop-up form windows.
#pragma once

#include <chrono>
#include <string>

namespace tarvisk::context {

// "sub_" followed by the whole milliseconds since the Unix epoch at `now`, or "sub_0" when
// `now` is before the epoch.
std::string popup_label(std::chrono::system_clock::time_point now);

}  // namespace tarvisk::context
