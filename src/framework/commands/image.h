// An image that a page made or had decoded, kept as a resource: RGBA pixels, rows top down, not
// premultiplied. Its pixels never change, so menus and tray icons may share them.
#pragma once

#include <memory>
#include <string_view>

#include "context/window_icon.h"
#include "framework/commands/command_call.h"
#include "framework/commands/resource_table.h"

namespace tarvisk::framework {

class image_resource final : public resource {
 public:
  explicit image_resource(context::window_icon pixels)
      : pixels_(std::make_shared<const context::window_icon>(std::move(pixels))) {}

  const std::shared_ptr<const context::window_icon>& pixels() const { return pixels_; }

 private:
  std::shared_ptr<const context::window_icon> pixels_;
};

// The image resource of the caller named by the argument `arg` (a resource id).
result<std::shared_ptr<image_resource>> image_arg(const command_call& call, std::string_view arg);

}  // namespace tarvisk::framework
