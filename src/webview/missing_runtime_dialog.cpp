/*
 * Builds a three-part error message from the per-system engine name and install page, so the
 * wording needs no platform branches here.
 */
#include "webview/missing_runtime_dialog.h"

#include <string>

#include "platform/platform.h"

namespace tarvisk::webview {

void show_missing_runtime_dialog() {
  // The first operand must be a std::string, since + cannot join two character arrays; only the
  // middle pair carries an address.
  platform::show_error_dialog(
      "Error", {{std::string("Could not find the ") + kEngineName + " Runtime.", ""},
                {"Make sure it is installed or download it from ", kEngineInstallPage},
                {"You may have it installed on another user account, but it is not available "
                 "for this one.",
                 ""}});
}

}  // namespace tarvisk::webview
