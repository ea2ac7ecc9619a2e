// Pure functions on POSIX paths, as pages expect them from a path module: no file is touched and
// no link is followed. Separators are "/", repeated ones count as one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvisk::framework::posix_path {

// The last component, without trailing separators; without `ext` as well when the component ends
// with it and is longer. "" for "" and "/".
std::string basename(std::string_view path, std::string_view ext = {});

// Everything before the last component, without trailing separators: "." when there is none,
// "/" for the root and for a component right under it.
std::string dirname(std::string_view path);

// The last component's extension from its last "." on; "" when it has none or is a dot file
// (".profile") or "." / "..".
std::string extname(std::string_view path);

bool is_absolute(std::string_view path);

// True when the path is not relative to whichever folder it is put under; here the same as
// is_absolute.
bool has_root(std::string_view path);

// Collapses separators and "." components and resolves ".." lexically; ".." above the root stays
// at the root, above a relative start it is kept. Keeps one trailing separator. "." for "".
std::string normalize(std::string_view path);

// The non-empty pieces joined by "/" and normalized; "." when every piece is empty.
std::string join(const std::vector<std::string>& pieces);

// An absolute, normalized path without trailing separator: the pieces applied from the left as
// `cd` would, starting from `cwd` (itself absolute).
std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd);

}  // namespace tarvisk::framework::posix_path
