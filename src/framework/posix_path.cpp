/*
 * Works on the characters of a path alone and keeps nothing between calls. basename and dirname
 * first drop trailing separators through one shared helper, and extname looks only at what
 * basename returns. join and resolve just glue their pieces together and leave the cleaning to
 * normalize.
 */
#include "framework/posix_path.h"

namespace tarvisk::framework::posix_path {
namespace {

// Stops at one character, so "///" ends as "/" and a root never becomes an empty path.
std::string_view strip_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing_separators(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The strict size test keeps a component that is nothing but the extension: ".txt" without
  // ".txt" stays ".txt".
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
    base.remove_suffix(ext.size());
  return std::string(base);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_separators(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Empty for "/a" and for "/" alike; as a slash was found, that means the root, not a missing
  // parent.
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? "/" : std::string(parent);
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  auto dot = base.rfind('.');
  // Position 0 covers ".profile" and "."; the last dot of ".." is at 1, so it needs its own test.
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool has_root(std::string_view path) { return is_absolute(path); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // After the last part this is size() + 1, which ends the loop.
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels only a real name: "a/../../b" becomes "../b", while "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out.push_back('.');
  if (trailing && out.back() != '/') out += '/';
  return out;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd) {
  std::string path;
  // From the right: the last absolute piece is where the path starts.
  for (auto it = pieces.rbegin(); it != pieces.rend() && !is_absolute(path); ++it) {
    if (it->empty()) continue;
    // Pieces go in front, so "/a", "../b" gives "/a/../b", which normalize turns into "/b".
    path = path.empty() ? *it : *it + "/" + path;
  }
  if (!is_absolute(path)) path = std::string(cwd) + (path.empty() ? "" : "/" + path);
  std::string normalized = normalize(path);
  if (normalized.size() > 1 && normalized.back() == '/') normalized.pop_back();
  return normalized;
}

}  // namespace tarvisk::framework::posix_path
