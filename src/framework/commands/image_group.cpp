// The image group: images as resources with ids, decoded by the system's codecs.
#include <string>
#include <utility>

#include "framework/commands/group_table.h"
#include "framework/commands/image.h"
#include "platform/platform.h"

namespace tarvisk::framework {

result<std::shared_ptr<image_resource>> image_arg(const command_call& call, std::string_view arg) {
  auto rid = command_args(call).u32(arg);
  if (!rid) return rid.failure();
  auto image = resources(call).get<image_resource>(call.webview_label, rid.value());
  if (!image) return invalid_arg(call, arg, "no image with id " + std::to_string(rid.value()));
  return image;
}

namespace {

using outcome = platform::image_decoding::outcome;

command_result keep(const command_call& call, context::window_icon pixels) {
  return resources(call).add(call.webview_label,
                             std::make_shared<image_resource>(std::move(pixels)));
}

error too_large(const context::window_icon& size) {
  return error{"the image is too large: " + std::to_string(size.width) + " × " +
               std::to_string(size.height)};
}

command_result new_image(const command_call& call) {
  command_args args(call);
  auto width = args.u32("width");
  if (!width) return width.failure();
  auto height = args.u32("height");
  if (!height) return height.failure();
  if (width.value() == 0 || height.value() == 0)
    return invalid_arg(call, width.value() == 0 ? "width" : "height", "must be at least 1");
  std::uint64_t pixels = static_cast<std::uint64_t>(width.value()) * height.value();
  if (pixels > platform::kMaxImagePixels)
    return invalid_arg(call, "width", "an image may hold at most " +
                                          std::to_string(platform::kMaxImagePixels) + " pixels");
  auto rgba = args.bytes("rgba");
  if (!rgba) return rgba.failure();
  if (rgba.value().size() != pixels * 4)
    return invalid_arg(call, "rgba",
                       "expected width × height × 4 = " + std::to_string(pixels * 4) +
                           " bytes, found " + std::to_string(rgba.value().size()));
  context::window_icon image;
  image.width = width.value();
  image.height = height.value();
  image.rgba.assign(rgba.value().begin(), rgba.value().end());
  return keep(call, std::move(image));
}

// A decoded image kept as a resource; `failed` words any other outcome.
template <typename Failed>
command_result keep_decoded(const command_call& call, platform::image_decoding decoded,
                            Failed failed) {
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

command_result from_bytes(const command_call& call) {
  auto bytes = command_args(call).bytes("bytes");
  if (!bytes) return bytes.failure();
  return keep_decoded(call, platform::decode_image(bytes.value()), [&](const std::string& why) {
    return invalid_arg(call, "bytes", "not an image: " + why);
  });
}

command_result from_path(const command_call& call) {
  auto path = command_args(call).string("path");
  if (!path) return path.failure();
  return keep_decoded(call, platform::read_image_file(path.value()), [&](const std::string& why) {
    return error{"failed to read the image " + path.value() + ": " + why};
  });
}

command_result rgba(const command_call& call) {
  auto image = image_arg(call, "rid");
  if (!image) return image.failure();
  return image.value()->pixels()->rgba;
}

command_result size(const command_call& call) {
  auto image = image_arg(call, "rid");
  if (!image) return image.failure();
  const context::window_icon& pixels = *image.value()->pixels();
  return nlohmann::json{{"width", pixels.width}, {"height", pixels.height}};
}

constexpr command_entry kImageCommands[] = {
    {"from_bytes", from_bytes}, {"from_path", from_path}, {"new", new_image},
    {"rgba", rgba},             {"size", size},
};

}  // namespace

std::span<const command_entry> image_commands() { return kImageCommands; }

}  // namespace tarvisk::framework
