// Text helpers shared by the fake and its self-test: UTF-8 and UTF-16, base64, HRESULT texts and
// the filters' wildcard match.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "fake.h"

namespace fake_webview2 {

// Converts text between UTF-16 and UTF-8, bytes to base64 and back, and matches patterns by
// backtracking. utf8 measures before it writes; a length of -1 counts the terminator, so the
// result is one shorter than the measured size. co_string builds on wide and returns task memory
// that the caller frees, or null when the allocation fails.
std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring result(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

LPWSTR co_string(const std::string& text) {
  const std::wstring w = wide(text);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (copy) std::copy(w.c_str(), w.c_str() + w.size() + 1, copy);
  return copy;
}

std::string hex(HRESULT code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(code));
  return buffer;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(const std::string& bytes) {
  std::string out;
  unsigned value = 0;
  // bits + 6 is the number of bits not yet written. For "f" (0x66) bits becomes 2, 0x66 >> 2 is
  // 25, "Z", and bits drops to -4.
  int bits = -6;
  for (unsigned char c : bytes) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(kBase64[(value >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // Two or four bits are left over; zeros fill them up to six. After "f", (0x6600 >> 4) & 0x3F is
  // 32, "g", and the padding makes "Zg==".
  if (bits > -6) out.push_back(kBase64[((value << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::string base64_decode(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : text) {
    const char* at = std::strchr(kBase64, c);
    // The zero character needs its own test, because strchr finds the table's terminator for it.
    if (c == '=' || !at || !c) continue;
    value = (value << 6) + static_cast<unsigned>(at - kBase64);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

bool wildcard_match(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      // The newest star takes one more character and the match restarts behind it; earlier stars
      // need no retry.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace fake_webview2
