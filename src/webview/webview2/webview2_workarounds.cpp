// The engine's faults that the WebView2 module works around; see webview2_workarounds.h.
#include "webview/webview2/webview2_workarounds.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "context/access.h"
#include "context/invoke_key.h"
#include "context/ipc.h"
#include "webview/webview2/com.h"

namespace tarvisk::webview2 {

// A failed draw empties the token instead of keeping the last one, so the previous document's
// messages stop matching too.
void document_token::renew() {
  result<std::string> token = context::draw_invoke_key();
  token_ = token ? std::move(token).value() : std::string();
}

std::wstring document_token::message() const {
  if (token_.empty()) return {};
  const nlohmann::json message = {{"tarviskDocument", token_}};
  return widen(message.dump());
}

// A non-object takes the same end() path as a missing key. The empty-token test keeps a message
// with "document": "" from matching when no token was drawn, and is_string() must precede get,
// which throws on other types.
bool document_token::names(const nlohmann::json& message) const {
  const auto token = message.is_object() ? message.find("document") : message.end();
  return !(token_.empty() || token == message.end() || !token->is_string() ||
           token->get<std::string>() != token_);
}

// Header names compare without regard to case, and an Origin that is present but empty still
// counts as sent.
bool is_call_without_origin(const framework::scheme_request& request) {
  return request.scheme == context::kIpcScheme && request.method == "POST" &&
         std::none_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
           return lstrcmpiA(header.first.c_str(), context::kOriginHeader.data()) == 0;
         });
}

}  // namespace tarvisk::webview2
