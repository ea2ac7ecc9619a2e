// Why a page could not be shown. The engine reports the kind; the shell decides what the person
// sees and whether it tries again.
#pragma once

#include <gio/gio.h>

#include <string_view>

namespace tarvisk::framework {

enum class load_failure {
  connection_refused,  // nothing listens at the address: the server is stopped or restarting
  host_not_found,      // the name does not resolve
  timed_out,           // the server did not answer in time
  network_down,        // no route to the server: this machine is off the network
  tls,                 // the server's certificate is not valid for the address
  renderer_failed,     // the page's renderer kept failing
  other,
};

// The kind of a network error as GLib reports it, by error domain name (GQuark text) and code.
// Inline: the engine module classifies what its engine reports without linking the framework.
inline load_failure classify_network_error(std::string_view domain, int code) {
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
    default:
      return load_failure::other;
  }
}

}  // namespace tarvisk::framework
