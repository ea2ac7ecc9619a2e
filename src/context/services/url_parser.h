// URL parsing, through the system's own parser: GLib's GUri on Linux, the shell's IUri on
// Windows. Callers keep their decisions; this only splits an address into its parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/result.h"

namespace tarvisk::context::services {

struct url_parts {
  std::string scheme;                   // In lower case.
  std::optional<std::string> userinfo;  // Absent when the address has none.
  std::optional<std::string> host;      // Absent without an authority; as written otherwise.
  int port = -1;                        // -1 when none is written (and, below, none is known).
  std::string path;                     // Still percent-encoded.
};

enum class url_parsing {
  relaxed,               // As the engine writes addresses: a "%" that starts no escape stays.
  relaxed_default_port,  // The same, and the scheme's default port when none is written.
};

// The parts of an absolute URL; nullopt when `text` is no absolute URL (or holds a NUL).
std::optional<url_parts> parse_url(std::string_view text, url_parsing mode);

// `text` parsed strictly and written back in its normal form, or why it is no URL.
result<std::string> normalized_url(std::string_view text);

// The ASCII (punycode) form of a host name, or nullopt when it has none.
std::optional<std::string> host_to_ascii(std::string_view host);

}  // namespace tarvisk::context::services
