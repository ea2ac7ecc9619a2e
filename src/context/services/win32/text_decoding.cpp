#include "context/services/text_decoding.h"

#include <windows.h>

#include <shlwapi.h>

#include "context/services/win32/wide_text.h"

namespace tarvisk::context::services {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// UrlUnescapeW decodes each escape into one UTF-16 unit of the same value; carrying every byte
// as the unit of its own value keeps the decoded bytes exactly.
// The decoded length comes back from the call, so a decoded NUL is kept.
std::string unescape_segment(std::string_view text) {
  if (text.empty()) return {};
  std::wstring units(text.size(), L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) units[i] = static_cast<unsigned char>(text[i]);
  std::wstring decoded(text.size() + 1, L'\0');
  DWORD length = static_cast<DWORD>(decoded.size());
  if (FAILED(UrlUnescapeW(units.data(), decoded.data(), &length, 0))) return std::string(text);
  std::string out(length, '\0');
  for (DWORD i = 0; i < length; ++i) out[i] = static_cast<char>(decoded[i]);
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  // UrlUnescapeW leaves a "%" that starts no escape as it is; refuse it as the other platform does.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])))
      return std::nullopt;
  }
  // The system's strings end at a NUL: decode around each one.
  std::string out;
  std::size_t start = 0;
  for (std::size_t nul = text.find('\0'); nul != std::string_view::npos;
       nul = text.find('\0', start)) {
    out += unescape_segment(text.substr(start, nul - start));
    out += '\0';
    start = nul + 1;
  }
  out += unescape_segment(text.substr(start));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (bytes.find('\0') != std::string_view::npos) return false;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::string make_valid_utf8(std::string_view bytes) {
  // The conversion replaces what is not UTF-8 with U+FFFD; a NUL it keeps, so it is replaced
  // here.
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t start = 0;
  for (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos;
       nul = bytes.find('\0', start)) {
    out += win32::narrow(win32::widen(bytes.substr(start, nul - start)));
    out += kReplacement;
    start = nul + 1;
  }
  out += win32::narrow(win32::widen(bytes.substr(start)));
  return out;
}

}  // namespace tarvisk::context::services
