// The dialogs that ask for a client certificate over a GTK window, and the certificates of the
// user's PKCS#11 tokens that they list.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace tarvisk::platform::gtk {

// The certificates with a private key on the tokens of the PKCS#11 modules that p11-kit's
// configuration names (smart cards, the keyring), read through GnuTLS; the trust store's
// certificates are not the user's and are left out.
std::vector<token_certificate> read_token_certificates();

// Dialogs over `parent`, each modal to it.
std::unique_ptr<certificate_dialogs> create_certificate_dialogs(GtkWindow* parent);

}  // namespace tarvisk::platform::gtk
