// Why a page could not be shown. The engine reports the kind; the shell decides what the person
// sees and whether it tries again.
#pragma once

namespace tarvisk::framework {

enum class load_failure {
  connection_refused,  // nothing listens at the address: the server is stopped or restarting
  host_not_found,      // the name does not resolve
  timed_out,           // the server did not answer in time
  network_down,        // no route to the server: this machine is off the network
  connection_lost,     // the connection broke off before the page came
  tls,                 // the server's certificate is not valid for the address
  certificate_required,  // the server asked for the user's certificate and was given none
  certificate_refused,   // the server did not accept the certificate it was given
  renderer_failed,     // the page's renderer kept failing
  other,
};

}  // namespace tarvisk::framework
