#include "context/access.h"

#include <algorithm>

#include "context/services/url_parser.h"

namespace tarvisk::context {
namespace {

bool context_matches(const execution_context& context, const caller& who) {
  if (context.type == execution_context::kind::local) return who.type == caller::kind::local;
  return who.type == caller::kind::remote && glob_match(context.url_pattern, who.address);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

// The authority as written. A relaxed parser may end a host at ";" (GUri reads
// "tarvisk://localhost;x/" as the host localhost), where the engine keeps the ";" in the host.
std::string_view written_authority(std::string_view address) {
  const auto start = address.find("://");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = address.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

caller classify_caller(std::string_view address, std::span<const std::string_view> own_schemes) {
  caller out{caller::kind::remote, std::string(address)};
  // A parser may stop at a NUL, which would hide whatever follows it, and relaxed parsing drops
  // tabs and line breaks: "ipc://loca\rlhost" would read as ours. An address as the engine writes
  // it has no spaces or control characters at all.
  if (std::any_of(address.begin(), address.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
      }))
    return out;
  // Relaxed, as the engine writes addresses (a lone "%" in a query, say).
  const std::optional<services::url_parts> url =
      services::parse_url(address, services::url_parsing::relaxed);
  if (!url || url->port != -1 || url->userinfo) return out;
  // The host as written, without an empty port (which is no port).
  std::string_view authority = written_authority(address);
  if (authority.ends_with(':')) authority.remove_suffix(1);
  if (authority != url->host) return out;
  for (std::string_view own : own_schemes) {
    if (kOwnSchemesAsHosts) {
      // http only: the engine hands the shell just those requests, and an https address of the
      // same name goes to whatever listens on this machine's port 443.
      if (url->scheme == "http" && url->host == std::string(own) + "." + std::string(kLocalHost))
        out.type = caller::kind::local;
    } else if (url->scheme == own && url->host == kLocalHost) {
      out.type = caller::kind::local;
    }
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy with one backtrack point: the last "*" seen and where in `text` it resumes.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
      continue;
    }
    if (p < pattern.size()) {
      char want = pattern[p];
      std::size_t width = 1;
      if (want == '\\' && p + 1 < pattern.size()) {
        want = pattern[p + 1];
        width = 2;
      } else if (want == '?') {
        ++p;
        ++t;
        continue;
      }
      if (want == text[t]) {
        p += width;
        ++t;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::vector<grant>> resolve_access(const permission_table& table,
                                                 std::string_view command,
                                                 std::string_view window,
                                                 std::string_view webview, const caller& who) {
  const auto lock = table.lock();
  const std::string name(command);
  if (table.denied().contains(name)) return std::nullopt;
  auto found = table.allowed().find(name);
  if (found == table.allowed().end()) return std::nullopt;
  std::vector<grant> kept;
  for (const grant& g : found->second) {
    const bool labelled = any_matches(g.webviews, webview) || any_matches(g.windows, window);
    if (labelled && context_matches(g.context, who)) kept.push_back(g);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace tarvisk::context
