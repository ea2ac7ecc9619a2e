#include "framework/custom_schemes.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "context/access.h"
#include "context/ipc.h"
#include "context/origin.h"
#include "framework/asset_protocol.h"

namespace tarvisk::framework {
namespace {

// The origin that answers allow: the one the asking view was opened on, which for every
// window of the shell is the dashboard's.
std::string allowed_origin(const std::string& opened_url) {
  const std::optional<context::origin> origin = context::origin_of(opened_url);
  return origin ? context::origin_text(*origin) : "null";
}

context::http_request ipc_request(const scheme_request& request) {
  context::http_request out;
  out.method = request.method;
  out.uri = request.uri;
  for (const auto& [name, value] : request.headers) out.headers.push_back({name, value});
  out.body.assign(request.body.begin(), request.body.end());
  return out;
}

scheme_response scheme_answer(const context::http_response& r) {
  scheme_response out;
  out.status = static_cast<unsigned>(r.status);
  out.content_type = r.content_type;
  for (const auto& h : r.headers) out.headers.emplace_back(h.name, h.value);
  out.body.assign(r.body.begin(), r.body.end());
  return out;
}

}  // namespace

const std::vector<std::string>& custom_schemes() {
  static const std::vector<std::string> schemes{kAssetScheme, std::string(context::kIpcScheme)};
  return schemes;
}

std::optional<scheme_response> answer_scheme_request(const app_handle& app,
                                                     const scheme_caller& caller,
                                                     const scheme_request& request) {
  if (request.scheme == kAssetScheme) {
    return answer_asset_request(app.context().assets(), request.uri,
                                allowed_origin(caller.opened_url),
                                app.context().config().app.security.additional_headers);
  }
  if (request.scheme == context::kIpcScheme) {
    // The window's label as the window table knows it; never anything the request says.
    std::optional<context::http_response> answer =
        app.calls().handle_request(ipc_request(request), {caller.label, caller.label});
    if (!answer) return std::nullopt;
    return scheme_answer(*answer);
  }
  return plain_text_response(404, "unknown scheme: " + request.scheme);
}

bool frames_may_show(const std::string& uri) {
  static const std::optional<context::origin> endpoint = context::origin_of(context::kIpcEndpoint);
  if (!endpoint) return true;
  const auto& ours = custom_schemes();
  if (std::find(ours.begin(), ours.end(), endpoint->scheme) != ours.end()) {
    // The engine hands every address of a custom scheme to its handler, whatever its host or
    // port: the whole scheme is the endpoint's.
    std::string scheme = uri.substr(0, std::min(uri.find(':'), uri.size()));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme != endpoint->scheme;
  }
  const std::optional<context::origin> shown = context::origin_of(uri);
  return !(shown && *shown == *endpoint);
}

scheme_response answer_scheme_request_without_view(const scheme_request& request) {
  if (request.scheme == context::kIpcScheme)
    return scheme_answer(context::ipc_refusal_response({400, "failed to acquire webview reference"}));
  return plain_text_response(404, "no web view answers this request");
}

}  // namespace tarvisk::framework
