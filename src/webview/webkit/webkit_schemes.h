// The custom schemes' requests: every scheme of the shell has this one handler.
#pragma once

#include <webkit2/webkit2.h>

namespace tarvisk::webkit {

// One handler for every custom scheme: the view that asked answers through its client. `data`
// is the process's shared_context.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept;

}  // namespace tarvisk::webkit
