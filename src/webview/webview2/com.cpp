/*
 * Converts text between UTF-8 and the UTF-16 of Windows, copies strings into COM task memory, and
 * turns an HRESULT into readable text. Both conversions call the system twice, first to measure
 * and then to fill a buffer of that size. The error text goes through the same narrowing.
 */
#include "webview/webview2/com.h"

#include <cstdio>
#include <cwchar>

namespace tarvisk::webview2 {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  const int size = static_cast<int>(std::wcslen(text));
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), length, nullptr, nullptr);
  return out;
}

LPWSTR co_copy(const std::wstring& text) {
  // The terminator needs room too: "ab" takes 3 wchar_t, 6 bytes. A failed allocation is passed on
  // as null.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string describe(HRESULT code) {
  wchar_t* system_text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&system_text), 0, nullptr);
  std::string text = length ? narrow(system_text) : std::string();
  LocalFree(system_text);
  // System messages usually end in a full stop and a line break, trimmed so that the code can
  // follow: "Access is denied (0x80070005)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return text.empty() ? std::string(hex) : text + " (" + hex + ")";
}

}  // namespace tarvisk::webview2
