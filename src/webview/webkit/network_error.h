// What kind of load failure a network error of GLib's is: the engine reports its errors by GLib
// error domain and code. Inline, so the engine module classifies without linking the framework.
#pragma once

#include <gio/gio.h>

#include <string_view>

#include "framework/load_failure.h"

namespace tarvisk::webkit {

// The kind of a network error, by error domain name (GQuark text) and code.
inline framework::load_failure classify_network_error(std::string_view domain, int code) {
  using framework::load_failure;
  if (domain == g_quark_to_string(G_RESOLVER_ERROR)) return load_failure::host_not_found;
  if (domain == g_quark_to_string(G_TLS_ERROR)) return load_failure::tls;
  if (domain != g_quark_to_string(G_IO_ERROR)) return load_failure::other;
  switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
      return load_failure::connection_refused;
    case G_IO_ERROR_TIMED_OUT:
      return load_failure::timed_out;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_HOST_UNREACHABLE:
      return load_failure::network_down;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return load_failure::host_not_found;
    // The engine's own cancels come in its own domain and are no failures. These come from
    // the connection under a load: a kept-alive one the server dropped, say, or a handshake
    // torn down while it ran. Tried again, the load meets what is really there.
    case G_IO_ERROR_CANCELLED:
    case G_IO_ERROR_CONNECTION_CLOSED:  // also the broken pipe
      return load_failure::connection_lost;
    default:
      return load_failure::other;
  }
}

}  // namespace tarvisk::webkit
