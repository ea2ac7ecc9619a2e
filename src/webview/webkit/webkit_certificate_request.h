// A server's request for a client certificate or a token's PIN, as WebKit's `authenticate`
// raises it, held for the host's answer.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "framework/engine.h"
#include "platform/gtk/gobject_ptr.h"

namespace tarvisk::webkit {

// A certificate with its key as GIO holds it, which the engine takes.
class gio_client_certificate final : public framework::client_certificate {
 public:
  explicit gio_client_certificate(GTlsCertificate* certificate) : certificate_(certificate) {}
  GTlsCertificate* get() const { return certificate_.get(); }

 private:
  platform::gtk::gobject_ptr<GTlsCertificate> certificate_;
};

class webkit_certificate_request final : public framework::certificate_request {
 public:
  explicit webkit_certificate_request(WebKitAuthenticationRequest* request)
      : request_(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))),
        kind_(webkit_authentication_request_get_scheme(request) ==
                      WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED
                  ? kind::pin
                  : kind::certificate),
        host_(webkit_authentication_request_get_host(request)
                  ? webkit_authentication_request_get_host(request)
                  : ""),
        port_(webkit_authentication_request_get_port(request)),
        retry_(webkit_authentication_request_is_retry(request)) {
    g_signal_connect(request_.get(), "cancelled", G_CALLBACK(on_cancelled), this);
  }
  // Unanswered, the server gets no certificate.
  ~webkit_certificate_request() override { give(nullptr); }

  // Whether `request` is one of these, rather than a login the engine asks itself.
  static bool handles(WebKitAuthenticationRequest* request) {
    const WebKitAuthenticationScheme scheme = webkit_authentication_request_get_scheme(request);
    return scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED ||
           scheme == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED;
  }

  kind type() const override { return kind_; }
  const std::string& host() const override { return host_; }
  unsigned port() const override { return port_; }
  bool retry() const override { return retry_; }

  result<std::shared_ptr<framework::client_certificate>> load_token_certificate(
      const std::string& certificate_uri, const std::string& key_uri) override {
    g_autoptr(GError) failure = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pkcs11_uris(
        certificate_uri.c_str(), key_uri.empty() ? nullptr : key_uri.c_str(), &failure);
    if (!certificate) return error{failure ? failure->message : "the token gave no certificate"};
    return std::shared_ptr<framework::client_certificate>(
        std::make_shared<gio_client_certificate>(certificate));
  }

  result<std::shared_ptr<framework::client_certificate>> load_file_certificate(
      const std::string& path, const std::string& password) override {
#if GLIB_CHECK_VERSION(2, 72, 0)
    g_autoptr(GError) failure = nullptr;
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, &failure)) return error{failure->message};
    GTlsCertificate* certificate = g_tls_certificate_new_from_pkcs12(
        reinterpret_cast<const guint8*>(data), size, password.c_str(), &failure);
    g_free(data);
    if (!certificate) return error{failure ? failure->message : "the file holds no certificate"};
    // A file may hold a certificate without its key, which identifies nobody.
    gobject_ptr<GTlsCertificate> owned(certificate);
    g_autofree gchar* key = nullptr;
    g_autoptr(GByteArray) key_bytes = nullptr;
    g_object_get(certificate, "private-key-pem", &key, "private-key", &key_bytes, nullptr);
    if (!key && !key_bytes) return error{"the file holds no private key"};
    return std::shared_ptr<framework::client_certificate>(
        std::make_shared<gio_client_certificate>(owned.release()));
#else
    (void)path;
    (void)password;
    return error{"this GLib cannot read PKCS#12 files"};
#endif
  }

  void answer(std::shared_ptr<framework::client_certificate> certificate) override {
    auto* gio = dynamic_cast<gio_client_certificate*>(certificate.get());
    give(gio ? webkit_credential_new_for_certificate(gio->get(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE)
             : nullptr);
  }

  void answer_pin(const std::string& pin) override {
    give(pin.empty() ? nullptr
                     : webkit_credential_new_for_certificate_pin(
                           pin.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE));
  }

 private:
  template <typename T>
  using gobject_ptr = platform::gtk::gobject_ptr<T>;

  // Answers once; no credential lets the handshake go on without one. Kept for no later
  // request: the host decides each one, and the engine's own store would hold the PIN.
  void give(WebKitCredential* credential) {
    if (request_) {
      g_signal_handlers_disconnect_by_data(request_.get(), this);
      webkit_authentication_request_authenticate(request_.get(), credential);
      request_.reset();
    }
    if (credential) webkit_credential_free(credential);
  }

  // The load that asked is gone: the request takes no answer any more.
  static void on_cancelled(WebKitAuthenticationRequest* request, gpointer data) noexcept {
    auto* self = static_cast<webkit_certificate_request*>(data);
    g_signal_handlers_disconnect_by_data(request, self);
    self->request_.reset();
  }

  gobject_ptr<WebKitAuthenticationRequest> request_;  // until answered
  kind kind_;
  std::string host_;
  unsigned port_;
  bool retry_;
};

}  // namespace tarvisk::webkit
