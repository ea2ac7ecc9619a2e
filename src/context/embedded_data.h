// Bytes that the build embeds: the frontend folder, brotli-compressed, and the default window
// icon's pixels. Both are written into the build tree by the embed tool (embed/embed_tool.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvisk::context::embedded {

struct file {
  std::string_view key;                   // "/" + the file's path inside the frontend folder.
  std::span<const unsigned char> stored;  // A brotli stream of the file's bytes.
};

// Every file of the frontend folder, ordered by key.
std::span<const file> frontend_files();

struct icon {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const unsigned char> rgba;  // Rows top down, 4 bytes a pixel, not premultiplied.
};

// The pixels of the 32-pixel icon image.
icon window_icon();

}  // namespace tarvisk::context::embedded
