// How an address under the asset store's origin names the store's entries.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarvisk::context {

// The path that `uri` asks the store for: its path without query and fragment, one trailing
// "/" removed, percent-decoded (bytes that are not UTF-8 become U+FFFD), then "index.html" when
// empty and without its leading "/" otherwise.
std::string asset_request_path(std::string_view uri);

// The path key of `candidate`: its components, split at "/" and "\" without empty and "."
// components (".." stays a component), joined with "/" behind a leading "/".
std::string asset_key(std::string_view candidate);

// The keys to try for `path` (from asset_request_path), in order: the path itself, with ".html",
// with "/index.html", and "index.html".
std::array<std::string, 4> asset_candidate_keys(std::string_view path);

}  // namespace tarvisk::context
