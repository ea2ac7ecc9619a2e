/*
 * Turns a request URI into a path, tries that path's candidate keys in order against the store,
 * and answers with the first entry held or with an error text.
 */
#include "framework/asset_protocol.h"

#include <memory>

#include "context/asset_path.h"
#include "context/services/content_type.h"
#include "platform/system_services.h"

namespace tarvisk::framework {
namespace {

// The size test comes first, since a text shorter than the suffix would make the subtraction wrap
// around.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// SVG is XML text without a signature of its own, so its name decides. The match is
// case-sensitive: "a.SVG" is typed by its bytes.
std::string asset_content_type(std::string_view path, std::span<const unsigned char> bytes) {
  if (ends_with(path, ".svg")) return context::services::content_type_from_name(path);
  return context::services::content_type_from_data(bytes);
}

scheme_response answer_asset_request(const context::asset_store& store, std::string_view uri,
                                     const std::string& allow_origin,
                                     const std::map<std::string, std::string>& configured) {
  const std::string path = context::asset_request_path(uri);
  scheme_response response;
  response.headers.emplace_back("Access-Control-Allow-Origin", allow_origin);
  for (const auto& [name, value] : configured) response.headers.emplace_back(name, value);

  const auto keys = context::asset_candidate_keys(path);
  // Order decides: with three keys and just the second held, one debug line is written and the
  // second entry is returned.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::optional<context::asset_store::bytes> found = store.lookup(keys[i]);
    if (!found) {
      // Nothing shows these records: the shell installs no handler for debug messages.
      if (i + 1 < keys.size())
        platform::write_debug("asset " + path + " not found; trying " + keys[i + 1] + " next");
      continue;
    }
    response.status = 200;
    // Must precede the move below, which empties the bytes that the type is read from.
    response.content_type = asset_content_type(path, *found);
    // No policy is configured, so pages go out exactly as stored.
    response.body = std::move(*found);
    return response;
  }
  response.status = 500;
  response.content_type = "text/plain";
  const std::string text = "asset not found: " + path;
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace tarvisk::framework
