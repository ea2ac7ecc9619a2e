// An image that a page made or had decoded, kept as a resource: RGBA pixels, rows top down, not
// premultiplied. Its pixels never change, so menus and tray icons may share them.
#pragma once

#include <memory>
#include <string_view>

#include "context/window_icon.h"
#include "framework/commands/resource_table.h"

namespace tarvisk::framework {

class image_resource final : public resource {
 public:
  // How an argument that names no image says so: "no image with id 9".
  static constexpr std::string_view kArgNoun = "image";

  explicit image_resource(context::window_icon pixels)
      : pixels_(std::make_shared<const context::window_icon>(std::move(pixels))) {}

  const std::shared_ptr<const context::window_icon>& pixels() const { return pixels_; }

 private:
  std::shared_ptr<const context::window_icon> pixels_;
};

}  // namespace tarvisk::framework
