// Debug records of misses carry this domain; nothing shows them unless asked.
#define G_LOG_DOMAIN "tarvisk"

#include "framework/asset_protocol.h"

#include <gio/gio.h>

#include <memory>

#include "context/asset_path.h"

namespace tarvisk::framework {
namespace {

struct g_free_deleter {
  void operator()(gchar* text) const { g_free(text); }
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// GIO names content types by MIME type on this platform; the conversion keeps it that way
// wherever it does not.
std::string mime_type(const gchar* content_type) {
  const std::unique_ptr<gchar, g_free_deleter> mime(g_content_type_get_mime_type(content_type));
  return mime ? mime.get() : "application/octet-stream";
}

}  // namespace

std::string asset_content_type(std::string_view path, std::span<const unsigned char> bytes) {
  if (ends_with(path, ".svg")) {
    const std::unique_ptr<gchar, g_free_deleter> by_name(
        g_content_type_guess(std::string(path).c_str(), nullptr, 0, nullptr));
    return mime_type(by_name.get());
  }
  const std::unique_ptr<gchar, g_free_deleter> by_data(
      g_content_type_guess(nullptr, bytes.data(), bytes.size(), nullptr));
  return mime_type(by_data.get());
}

scheme_response answer_asset_request(const context::asset_store& store, std::string_view uri,
                                     const std::string& allow_origin,
                                     const std::map<std::string, std::string>& configured) {
  const std::string path = context::asset_request_path(uri);
  scheme_response response;
  response.headers.emplace_back("Access-Control-Allow-Origin", allow_origin);
  for (const auto& [name, value] : configured) response.headers.emplace_back(name, value);

  const auto keys = context::asset_candidate_keys(path);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::optional<context::asset_store::bytes> found = store.lookup(keys[i]);
    if (!found) {
      // Nothing shows these records: the shell installs no handler for debug messages.
      if (i + 1 < keys.size())
        g_debug("asset %s not found; trying %s next", path.c_str(), keys[i + 1].c_str());
      continue;
    }
    response.status = 200;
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
