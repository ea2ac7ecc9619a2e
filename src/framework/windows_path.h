// Pure functions on Windows paths, as pages expect them from a path module on Windows: no file is
// touched and no link is followed. "\" and "/" are both separators, repeated ones count as one,
// and paths come out with "\".
//
// A path may begin with a root, which is never a component of its own:
// - a drive with a separator, "C:\": absolute;
// - a UNC share, "\\server\share\" (exactly two leading separators, then a server and a share
//   name; "\\?\C:\" and "\\.\pipe\" are read the same way): absolute;
// - a drive alone, "C:x": relative to that drive's current folder, so not absolute;
// - one separator, "\x": rooted on the current drive, so not absolute either, as it names a
//   different place on every drive. Two separators without a share ("\\server") or three and
//   more count as one.
// The drive letter's case and the server and share names are kept as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvisk::framework::windows_path {

// The last component, without trailing separators; without `ext` as well when the component ends
// with it and is longer. "" for "" and for a path that is only a root ("C:", "C:\", "\\s\sh").
std::string basename(std::string_view path, std::string_view ext = {});

// The root and everything before the last component, without trailing separators and with "\" as
// separator: the root alone ("C:\", "C:", "\", "\\server\share\") when there is nothing else, "."
// when there is neither.
std::string dirname(std::string_view path);

// The last component's extension from its last "." on; "" when it has none or is a dot file
// (".profile") or "." / "..".
std::string extname(std::string_view path);

// True for a drive with a separator and for a UNC share: the paths that name one place whatever
// the current drive and folder.
bool is_absolute(std::string_view path);

// True when the path starts with any root or drive, absolute or not ("C:x", "\x"): a path that is
// not relative to whichever folder it is put under.
bool has_root(std::string_view path);

// Collapses separators and "." components and resolves ".." lexically; ".." above a root
// (including "\" and a UNC share) stays at the root, above a relative start or a lone drive it is
// kept. Keeps one trailing separator; a root always ends with one except a lone drive.
// "." for "", "C:." for "C:", ".\C:x" stays as it is rather than turn into a drive.
std::string normalize(std::string_view path);

// The non-empty pieces joined by "\" and normalized; "." when every piece is empty. A UNC root
// only comes from a first piece that starts with one: joining "\" and "server" gives "\server".
std::string join(const std::vector<std::string>& pieces);

// An absolute, normalized path without trailing separator (but for a root): the pieces applied
// from the left as `cd` would, starting from `cwd` (itself absolute). A piece on another drive or
// share than the ones already set by later pieces is skipped; "\x" lands on the drive in force;
// "D:x" continues `cwd` when that is on D: and starts at "D:\" otherwise, as no other drive's
// current folder is known.
std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd);

}  // namespace tarvisk::framework::windows_path
