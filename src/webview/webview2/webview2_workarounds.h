// The engine's faults that the WebView2 module works around, each with the fault and when its
// workaround can go. Every workaround of an engine fault in the module lives here.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "framework/engine.h"

namespace tarvisk::webview2 {

// Engine workaround (WebView2): the engine may name a message of a document that its view no
// longer shows (a kept postMessage) with the address that the view shows now. The document that
// starts loading therefore gets a token of its own, which its bridge sends with every message
// (see native_script): the engine never delivers a message posted now to a document shown
// before. Without a token (no random source) no message of the document counts. It can go, with
// the bridge's part of it, once the engine's documentation promises that WebMessageReceived's
// Source is the sending document's address for a kept postMessage too.
class document_token {
 public:
  // Draws the token of the document that starts loading.
  void renew();
  // No document has a token any more.
  void clear() { token_.clear(); }
  // The web message that gives the document shown its token; "" when it has none.
  std::wstring message() const;
  // Whether `message`, one of the bridge's, names the document shown.
  bool names(const nlohmann::json& message) const;

 private:
  std::string token_;  // given to the document the view shows; "" before one loads
};

// Engine workaround (WebView2): the engine may leave Origin out of a page's call, which then
// names no caller. The page must not read a refusal for that (its bridge would hand it on as the
// call's answer): such a call gets a bare response, which fails its request, and its bridge goes
// over the message channel, bound to the document, instead. Whether `request` is such a call. It
// can go once the runtime the shell requires (kTargetVersion) sends Origin with every POST of a
// page, as the Fetch standard asks; windows/tests/webview2_engine.py's fake engine leaves it out
// on request (`send_origin`).
bool is_call_without_origin(const framework::scheme_request& request);

}  // namespace tarvisk::webview2
