#include "framework/windows_path.h"

namespace tarvisk::framework::windows_path {
namespace {

constexpr char kSeparator = '\\';

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class root_kind { none, drive, rooted, drive_rooted, unc };

// A path split into its root and the rest. `device` is the drive ("C:") or the UNC share
// ("\\server\share") in the form it is written out, empty for the kinds without one.
struct split_path {
  root_kind kind = root_kind::none;
  std::string device;
  std::string_view rest;

  bool has_device() const { return !device.empty(); }
  // A root that ".." cannot climb above.
  bool is_rooted() const {
    return kind == root_kind::rooted || kind == root_kind::drive_rooted || kind == root_kind::unc;
  }
  // The root as normalize writes it.
  std::string root() const {
    switch (kind) {
      case root_kind::none: return "";
      case root_kind::drive: return device;
      case root_kind::rooted: return std::string(1, kSeparator);
      case root_kind::drive_rooted:
      case root_kind::unc: return device + kSeparator;
    }
    return "";
  }
};

std::size_t find_separator(std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (is_separator(text[i])) return i;
  return std::string_view::npos;
}

std::size_t skip_separators(std::string_view text, std::size_t from) {
  while (from < text.size() && is_separator(text[from])) ++from;
  return from;
}

// Exactly two separators and a name: where a UNC root begins, once a share name follows.
bool starts_unc(std::string_view path) {
  return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) &&
         !is_separator(path[2]);
}

split_path split(std::string_view path) {
  split_path out;
  if (starts_unc(path)) {
    std::size_t server_end = find_separator(path, 2);
    if (server_end != std::string_view::npos) {
      std::size_t share_start = skip_separators(path, server_end);
      std::size_t share_end = find_separator(path, share_start);
      if (share_end == std::string_view::npos) share_end = path.size();
      if (share_start < share_end) {
        out.kind = root_kind::unc;
        out.device = std::string(2, kSeparator);
        out.device += path.substr(2, server_end - 2);
        out.device += kSeparator;
        out.device += path.substr(share_start, share_end - share_start);
        out.rest = path.substr(share_end);
        return out;
      }
    }
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    out.device = std::string(path.substr(0, 2));
    out.kind = path.size() > 2 && is_separator(path[2]) ? root_kind::drive_rooted
                                                         : root_kind::drive;
    out.rest = path.substr(2);
    return out;
  }
  if (!path.empty() && is_separator(path[0])) out.kind = root_kind::rooted;
  out.rest = path;
  return out;
}

// Drives and shares name the same place whatever the letters' case.
bool same_device(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view strip_trailing_separators(std::string_view text) {
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  return text;
}

std::string with_backslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/') c = kSeparator;
  return out;
}

}  // namespace

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view rest = strip_trailing_separators(split(path).rest);
  std::size_t separator = rest.find_last_of("\\/");
  std::string_view base = separator == std::string_view::npos ? rest : rest.substr(separator + 1);
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
    base.remove_suffix(ext.size());
  return std::string(base);
}

std::string dirname(std::string_view path) {
  split_path parts = split(path);
  std::string_view rest = strip_trailing_separators(parts.rest);
  std::size_t separator = rest.find_last_of("\\/");
  std::string_view parent =
      separator == std::string_view::npos ? std::string_view{} : rest.substr(0, separator);
  parent = strip_trailing_separators(parent);
  if (parent.empty()) {
    std::string root = parts.root();
    return root.empty() ? "." : root;
  }
  // A rooted rest brings its own leading separator.
  return parts.device + with_backslashes(parent);
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

bool is_absolute(std::string_view path) {
  root_kind kind = split(path).kind;
  return kind == root_kind::drive_rooted || kind == root_kind::unc;
}

bool has_root(std::string_view path) { return split(path).kind != root_kind::none; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const split_path parts = split(path);
  const bool rooted = parts.is_rooted();
  std::vector<std::string_view> components;
  std::size_t start = 0;
  std::string_view rest = parts.rest;
  while (start <= rest.size()) {
    std::size_t end = find_separator(rest, start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty() && components.back() != "..")
        components.pop_back();
      else if (!rooted)
        components.push_back(component);
      continue;
    }
    components.push_back(component);
  }
  std::string out = parts.root();
  // A first component that would read as a drive ("C:x" left over from ".\C:x") keeps its ".".
  if (parts.kind == root_kind::none && !components.empty() && components[0].size() >= 2 &&
      is_drive_letter(components[0][0]) && components[0][1] == ':') {
    out = {'.', kSeparator};
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += components[i];
  }
  if (components.empty() && !rooted) out += '.';
  if (is_separator(path.back()) && out.back() != kSeparator) out += kSeparator;
  return out;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string joined;
  const std::string* first = nullptr;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!first) first = &piece;
    if (!joined.empty()) joined += kSeparator;
    joined += piece;
  }
  if (!first) return ".";
  // Separators that only met at a join ("\" and "server") must not make a UNC root; a first
  // piece "\\server" may be completed by the next one.
  if (!starts_unc(*first)) {
    std::size_t leading = skip_separators(joined, 0);
    if (leading > 1) joined.erase(0, leading - 1);
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& pieces, std::string_view cwd) {
  std::string device;
  bool rooted = false;
  std::string tail;
  auto prepend = [&tail](std::string_view rest) {
    if (rest.empty()) return;
    tail = tail.empty() ? std::string(rest) : std::string(rest) + kSeparator + tail;
  };
  // From the right: the last piece that sets both a drive or share and a root is where the path
  // starts; pieces for another drive or share than the one already chosen do not apply.
  for (auto it = pieces.rbegin(); it != pieces.rend() && !(rooted && !device.empty()); ++it) {
    if (it->empty()) continue;
    split_path parts = split(*it);
    // "\\server" and the pieces after it make a share, as they do when joined.
    std::string completed;
    if (!rooted && !tail.empty() && parts.kind == root_kind::rooted && starts_unc(*it)) {
      completed = *it + kSeparator + tail;
      if (split_path whole = split(completed); whole.kind == root_kind::unc) {
        parts = whole;
        tail.clear();
      }
    }
    if (parts.has_device()) {
      if (device.empty())
        device = parts.device;
      else if (!same_device(device, parts.device))
        continue;
    }
    // Once rooted, a piece further left can only tell the drive or share.
    if (rooted) continue;
    // The drive is written as the piece that the path starts from writes it.
    if (parts.has_device()) device = parts.device;
    prepend(parts.rest);
    rooted = parts.is_rooted();
  }
  if (!rooted || device.empty()) {
    split_path current = split(cwd);
    if (device.empty() || same_device(device, current.device)) {
      if (!rooted) {
        device = current.device;
        prepend(current.rest);
        rooted = current.is_rooted();
      } else if (device.empty()) {
        device = current.device;
      }
    } else {
      // A drive whose own current folder is unknown here: start at its root.
      rooted = true;
    }
  }
  std::string start = device;
  if (rooted) start += kSeparator;
  std::string_view rest = tail;
  rest.remove_prefix(skip_separators(rest, 0));
  std::string normalized = normalize(start + std::string(rest));
  std::string root = split(normalized).root();
  if (normalized.size() > root.size() && normalized.back() == kSeparator) normalized.pop_back();
  return normalized;
}

}  // namespace tarvisk::framework::windows_path
