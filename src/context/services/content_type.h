// Content-type guessing, through the system's own tables: GIO's shared MIME database on Linux,
// FindMimeFromData on Windows.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarvisk::context::services {

// The MIME type a file of this name has, from its extension.
std::string content_type_from_name(std::string_view file_name);

// The MIME type that `bytes` look like; "application/octet-stream" for bytes of no known kind.
std::string content_type_from_data(std::span<const unsigned char> bytes);

}  // namespace tarvisk::context::services
