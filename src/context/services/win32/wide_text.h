// UTF-8 and UTF-16 conversions for the Windows services.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tarvisk::context::services::win32 {

// Invalid input becomes U+FFFD, as the system converts it.
inline std::wstring widen(std::string_view text) {
  // The system call treats a length of zero as an error.
  if (text.empty()) return {};
  // Measures first, then converts into a string of exactly that size. The length is passed
  // explicitly, so no terminating zero is counted and a NUL inside the text is kept.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The same two steps; one UTF-16 unit can need three bytes, as U+20AC does. The last two
  // arguments must be null for CP_UTF8.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace tarvisk::context::services::win32
