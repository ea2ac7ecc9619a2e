#include "framework/custom_schemes.h"

#include <optional>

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

}  // namespace

const std::vector<std::string>& custom_schemes() {
  static const std::vector<std::string> schemes{kAssetScheme};
  return schemes;
}

scheme_response answer_scheme_request(const app_handle& app, const scheme_caller& caller,
                                      const scheme_request& request) {
  if (request.scheme == kAssetScheme) {
    return answer_asset_request(app.context().assets(), request.uri,
                                allowed_origin(caller.opened_url),
                                app.context().config().app.security.additional_headers);
  }
  scheme_response unknown;
  unknown.status = 404;
  unknown.content_type = "text/plain";
  const std::string text = "unknown scheme: " + request.scheme;
  unknown.body.assign(text.begin(), text.end());
  return unknown;
}

}  // namespace tarvisk::framework
