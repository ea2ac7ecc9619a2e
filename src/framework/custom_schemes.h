// The custom schemes that every web view serves, and the one place that routes their requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/engine.h"

namespace tarvisk::framework {

// The schemes registered for every view: the asset protocol's and the IPC endpoint's.
const std::vector<std::string>& custom_schemes();

// Who asks: the window whose view made the request.
struct scheme_caller {
  std::string label;       // The window's label.
  std::string opened_url;  // The address the window's view was opened with.
};

// Answers a request to one of custom_schemes(); an unknown scheme gets status 404. nullopt: the
// request stays without an answer (a call whose invoke key does not match).
std::optional<scheme_response> answer_scheme_request(const app_handle& app,
                                                     const scheme_caller& caller,
                                                     const scheme_request& request);

// Whether a frame may show `uri`: anything but the IPC endpoint, which answers the bridge's
// requests and is no document of its own.
bool frames_may_show(const std::string& uri);

// Answers a request to one of custom_schemes() that no view of ours asked: its view is gone.
scheme_response answer_scheme_request_without_view(const scheme_request& request);

}  // namespace tarvisk::framework
