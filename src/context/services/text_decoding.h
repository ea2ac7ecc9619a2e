// Percent-decoding and UTF-8 repair, through the system's own functions: GLib's on Linux,
// UrlUnescapeW and the code page conversions on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvisk::context::services {

// The bytes that `text`'s %XX escapes stand for (NUL included); nullopt when a "%" starts no
// escape.
std::optional<std::string> percent_decode(std::string_view text);

// Whether `bytes` are UTF-8 text without NUL.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every NUL and every byte that starts no UTF-8 character replaced by U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

}  // namespace tarvisk::context::services
