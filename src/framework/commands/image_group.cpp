// The image group: images as resources with ids, decoded by the system's codecs.
#include <string>
#include <utility>

#include "framework/commands/group_table.h"
#include "framework/commands/image.h"
#include "framework/commands/resource_arg.h"
#include "platform/platform.h"

namespace tarvisk::framework {
namespace {

using outcome = platform::image_decoding::outcome;

// The image is added under the calling web view's label, the same label that `make_node` in the
// menu group uses to look up an icon.
command_result keep(const command_call& call, context::window_icon pixels) {
  return resources(call).add(call.webview_label,
                             std::make_shared<image_resource>(std::move(pixels)));
}

// Only the width and height are read, so `size` needs no pixel data here.
error too_large(const context::window_icon& size) {
  return error{"the image is too large: " + std::to_string(size.width) + " × " +
               std::to_string(size.height)};
}

command_result new_image(const command_call& call, std::uint32_t width, std::uint32_t height,
                         const std::vector<std::uint8_t>& rgba) {
  // When both are zero, the error names `width`.
  if (width == 0 || height == 0)
    return invalid_arg(call, width == 0 ? "width" : "height", "must be at least 1");
  // Widened before multiplying: 65536 × 65536 is 2^32, which would wrap to 0 in 32 bits and pass
  // the limit below.
  std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > platform::kMaxImagePixels)
    return invalid_arg(call, "width", "an image may hold at most " +
                                          std::to_string(platform::kMaxImagePixels) + " pixels");
  // The length must match exactly: a 2 × 3 image takes 24 bytes, and 23 or 25 are both refused.
  if (rgba.size() != pixels * 4)
    return invalid_arg(call, "rgba",
                       "expected width × height × 4 = " + std::to_string(pixels * 4) +
                           " bytes, found " + std::to_string(rgba.size()));
  context::window_icon image;
  image.width = width;
  image.height = height;
  image.rgba.assign(rgba.begin(), rgba.end());
  return keep(call, std::move(image));
}

// A decoded image kept as a resource; `failed` words any other outcome.
template <typename Failed>
command_result keep_decoded(const command_call& call, platform::image_decoding decoded,
                            Failed failed) {
  // There is no `default`, so a compiler can warn when a new outcome is left out. The two cases
  // that break share the caller's wording below.
  switch (decoded.result) {
    case outcome::decoded:
      return keep(call, std::move(decoded.pixels));
    case outcome::too_large:
      return too_large(decoded.pixels);
    case outcome::not_an_image:
    case outcome::unreadable:
      break;
  }
  return failed(decoded.reason);
}

// Bytes that do not decode are a bad argument, so the error names `bytes`. `from_path` instead
// gives a plain error with the path, since the argument itself may be fine and the file not.
command_result from_bytes(const command_call& call, const std::vector<std::uint8_t>& bytes) {
  return keep_decoded(call, platform::decode_image(bytes), [&](const std::string& why) {
    return invalid_arg(call, "bytes", "not an image: " + why);
  });
}

command_result from_path(const command_call& call, const std::string& path) {
  return keep_decoded(call, platform::read_image_file(path), [&](const std::string& why) {
    return error{"failed to read the image " + path + ": " + why};
  });
}

using image_ptr = std::shared_ptr<image_resource>;

command_result rgba(const command_call&, const image_ptr& image) { return image->pixels()->rgba; }

command_result size(const command_call&, const image_ptr& image) {
  // The pointer needs no null check: the constructor of `image_resource` always makes the pixels,
  // and nothing replaces them.
  const context::window_icon& pixels = *image->pixels();
  return nlohmann::json{{"width", pixels.width}, {"height", pixels.height}};
}

constexpr command_entry kImageCommands[] = {
    command<from_bytes>("from_bytes", {arg("bytes")}),
    command<from_path>("from_path", {arg("path")}),
    command<new_image>("new", {arg("width"), arg("height"), arg("rgba")}),
    command<rgba>("rgba", {arg("rid")}),
    command<size>("size", {arg("rid")}),
};

}  // namespace

std::span<const command_entry> image_commands() { return kImageCommands; }

}  // namespace tarvisk::framework
