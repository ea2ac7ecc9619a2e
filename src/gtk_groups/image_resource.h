// An image that a page made: RGBA pixels, rows top down, not premultiplied.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

#include "framework/commands/command_call.h"
#include "framework/commands/resource_table.h"

namespace tarvisk::framework {

class image_resource final : public resource {
 public:
  image_resource(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}

  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // A new pixbuf holding a copy of the pixels; the caller owns it.
  GdkPixbuf* to_pixbuf() const;

 private:
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// The image resource of the caller named by the argument `arg` (a resource id).
result<std::shared_ptr<image_resource>> image_arg(const command_call& call, std::string_view arg);

}  // namespace tarvisk::framework
