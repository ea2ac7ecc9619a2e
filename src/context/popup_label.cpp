#include "context/popup_label.h"

namespace tarvisk::context {

std::string popup_label(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Before 1970 every pop-up gets "sub_0", so the window table refuses a second one while the
  // first is open.
  if (now < system_clock::time_point{}) return "sub_0";
  return "sub_" + std::to_string(floor<milliseconds>(now.time_since_epoch()).count());
}

}  // namespace tarvisk::context
