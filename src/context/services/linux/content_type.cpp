#include "context/services/content_type.h"

#include <gio/gio.h>

#include <memory>

#include "context/services/linux/glib_memory.h"

namespace tarvisk::context::services {
namespace {

// GIO names content types by MIME type on this platform; the conversion keeps it that way
// wherever it does not.
std::string mime_type(const gchar* content_type) {
  const glib_string mime(g_content_type_get_mime_type(content_type));
  return mime ? mime.get() : "application/octet-stream";
}

}  // namespace

std::string content_type_from_name(std::string_view file_name) {
  const glib_string guessed(
      g_content_type_guess(std::string(file_name).c_str(), nullptr, 0, nullptr));
  return mime_type(guessed.get());
}

std::string content_type_from_data(std::span<const unsigned char> bytes) {
  const glib_string guessed(
      g_content_type_guess(nullptr, bytes.data(), bytes.size(), nullptr));
  return mime_type(guessed.get());
}

}  // namespace tarvisk::context::services
