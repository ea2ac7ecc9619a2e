#include "context/services/content_type.h"

#include <windows.h>

#include <objbase.h>
#include <urlmon.h>

#include <memory>
#include <vector>

#include "context/services/win32/wide_text.h"

namespace tarvisk::context::services {
namespace {

struct task_memory_free {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

constexpr char kUnknown[] = "application/octet-stream";

// FMFD_RETURNUPDATEDIMGMIMES: "image/png" rather than the old "image/x-png".
constexpr DWORD kFlags = FMFD_ENABLEMIMESNIFFING | FMFD_RETURNUPDATEDIMGMIMES;

std::string guessed(const wchar_t* file_name, void* data, DWORD size, DWORD flags) {
  wchar_t* raw = nullptr;
  if (FAILED(FindMimeFromData(nullptr, file_name, data, size, nullptr, flags, &raw, 0)) || !raw)
    return kUnknown;
  const std::unique_ptr<wchar_t, task_memory_free> mime(raw);
  const std::string type = win32::narrow(mime.get());
  // The flag asks for today's image names; an older urlmon (Wine's, say) ignores it.
  if (type == "image/x-png") return "image/png";
  if (type == "image/pjpeg") return "image/jpeg";
  return type;
}

}  // namespace

std::string content_type_from_name(std::string_view file_name) {
  const std::wstring name = win32::widen(file_name);
  return guessed(name.c_str(), nullptr, 0, kFlags | FMFD_URLASFILENAME);
}

std::string content_type_from_data(std::span<const unsigned char> bytes) {
  // The system's signature takes the buffer as non-const.
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  return guessed(nullptr, copy.data(), static_cast<DWORD>(copy.size()), kFlags);
}

}  // namespace tarvisk::context::services
