// The asset protocol: how every web view answers requests under the asset store's origin,
// tarvisk://localhost/<path>.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "context/asset_store.h"
#include "framework/engine.h"

namespace tarvisk::framework {

inline constexpr char kAssetScheme[] = "tarvisk";

// The content type of an asset: the one its bytes show, except that a path ending in ".svg"
// takes the type of that extension.
std::string asset_content_type(std::string_view path, std::span<const unsigned char> bytes);

// Answers a request for `uri`: status 200 with the first candidate entry the store holds, its
// content type, `allow_origin` as Access-Control-Allow-Origin and the `configured` headers;
// status 500 with "asset not found: <path>" when no candidate is held.
scheme_response answer_asset_request(const context::asset_store& store, std::string_view uri,
                                     const std::string& allow_origin,
                                     const std::map<std::string, std::string>& configured = {});

}  // namespace tarvisk::framework
