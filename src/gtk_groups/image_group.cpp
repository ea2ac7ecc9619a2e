// The image group: images as resources with ids, decoded with GdkPixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <limits>

#include "framework/commands/group_table.h"
#include "gtk_groups/gtk_groups.h"
#include "gtk_groups/image_resource.h"

namespace tarvisk::framework {

// Copies row by row because GdkPixbuf chooses its own row stride, while rgba_ is packed at width ×
// 4 bytes: in an image 100 pixels wide, row 3 starts at byte 1200. Returns null when GdkPixbuf
// cannot allocate the buffer, so callers must check.
GdkPixbuf* image_resource::to_pixbuf() const {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width_),
                                     static_cast<int>(height_));
  if (!pixbuf) return nullptr;
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (std::uint32_t row = 0; row < height_; ++row)
    std::memcpy(pixels + static_cast<std::size_t>(row) * stride,
                rgba_.data() + static_cast<std::size_t>(row) * width_ * 4,
                static_cast<std::size_t>(width_) * 4);
  return pixbuf;
}

// The lookup uses the calling web view's label together with the id. Both a missing argument and
// an unknown id come back as a failure, so a successful result holds a non-null image.
result<std::shared_ptr<image_resource>> image_arg(const command_call& call, std::string_view arg) {
  auto rid = command_args(call).u32(arg);
  if (!rid) return rid.failure();
  auto image = resources(call).get<image_resource>(call.webview_label, rid.value());
  if (!image) return invalid_arg(call, arg, "no image with id " + std::to_string(rid.value()));
  return image;
}

namespace {

// GdkPixbuf's sizes are ints; keep every buffer well inside what it and a JSON answer can carry.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

// The answer to the page is the id of the new resource, which it passes back as "rid".
command_result keep(const command_call& call, std::shared_ptr<image_resource> image) {
  return resources(call).add(call.webview_label, std::move(image));
}

// RGBA rows top down, straight alpha, whatever the decoded layout was.
command_result keep_pixbuf(const command_call& call, GdkPixbuf* decoded) {
  // Makes a new pixbuf, so `decoded` stays the caller's to release. FALSE means that no colour is
  // turned transparent; an image without alpha comes out opaque.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!rgba) return error{"the image could not be converted to RGBA"};
  int width = gdk_pixbuf_get_width(rgba);
  int height = gdk_pixbuf_get_height(rgba);
  // Widened before multiplying, so the product cannot overflow an int. 8192 × 8192 is exactly the
  // limit and passes; 8193 × 8192 is refused.
  if (static_cast<std::uint64_t>(width) * height > kMaxPixels)
    return error{"the image is too large: " + std::to_string(width) + " × " +
                 std::to_string(height)};
  // The source rows may be padded and the last one may be shorter than the stride, so only width ×
  // 4 bytes of each are read.
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row)
    std::memcpy(out.data() + static_cast<std::size_t>(row) * width * 4,
                pixels + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(width) * 4);
  return keep(call, std::make_shared<image_resource>(std::move(out), width, height));
}

command_result new_image(const command_call& call) {
  command_args args(call);
  auto width = args.u32("width");
  if (!width) return width.failure();
  auto height = args.u32("height");
  if (!height) return height.failure();
  if (width.value() == 0 || height.value() == 0)
    return invalid_arg(call, width.value() == 0 ? "width" : "height", "must be at least 1");
  // Two 32-bit factors always fit in 64 bits; in 32 bits, 65536 × 65536 would wrap to 0 and pass
  // the limit.
  std::uint64_t pixels = static_cast<std::uint64_t>(width.value()) * height.value();
  if (pixels > kMaxPixels)
    return invalid_arg(call, "width", "an image may hold at most " +
                                          std::to_string(kMaxPixels) + " pixels");
  auto rgba = args.bytes("rgba");
  if (!rgba) return rgba.failure();
  // to_pixbuf copies width × height × 4 bytes without checking again, so the size must match
  // exactly here: a 2 × 3 image needs 24 bytes.
  if (rgba.value().size() != pixels * 4)
    return invalid_arg(call, "rgba",
                       "expected width × height × 4 = " + std::to_string(pixels * 4) +
                           " bytes, found " + std::to_string(rgba.value().size()));
  return keep(call, std::make_shared<image_resource>(std::move(rgba).value(), width.value(),
                                                     height.value()));
}

// Decodes the whole buffer with a single write, then closes the loader, which is what ends the
// decoding and reports a truncated image.
command_result from_bytes(const command_call& call) {
  auto bytes = command_args(call).bytes("bytes");
  if (!bytes) return bytes.failure();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  g_autoptr(GError) failure = nullptr;
  // A GError may be set only once, so the close below gets `failure` only if the write left it
  // empty; after a failed write, the write's own message is kept.
  bool written = gdk_pixbuf_loader_write(loader, bytes.value().data(), bytes.value().size(),
                                         &failure);
  // Closed in every case: a loader dropped open complains.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &failure : nullptr);
  // The loader owns this pixbuf, so it is not released here, and the loader has to live until
  // keep_pixbuf has copied the pixels.
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!decoded)
    return invalid_arg(call, "bytes",
                       std::string("not an image: ") + (failure ? failure->message : "no pixels"));
  return keep_pixbuf(call, decoded);
}

command_result from_path(const command_call& call) {
  auto path = command_args(call).string("path");
  if (!path) return path.failure();
  g_autoptr(GError) failure = nullptr;
  // Unlike the loader's pixbuf this one belongs to the caller, hence the automatic release. A null
  // result comes with `failure` set, so its message can be read below.
  g_autoptr(GdkPixbuf) decoded = gdk_pixbuf_new_from_file(path.value().c_str(), &failure);
  if (!decoded)
    return error{"failed to read the image " + path.value() + ": " + failure->message};
  return keep_pixbuf(call, decoded);
}

// Answers with the bare bytes; the page needs `size` as well to know where a row ends.
command_result rgba(const command_call& call) {
  auto image = image_arg(call, "rid");
  if (!image) return image.failure();
  return image.value()->rgba();
}

command_result size(const command_call& call) {
  auto image = image_arg(call, "rid");
  if (!image) return image.failure();
  return nlohmann::json{{"width", image.value()->width()}, {"height", image.value()->height()}};
}

// The first three commands create an image and answer with its id; `rgba` and `size` take that id
// as "rid".
constexpr command_entry kImageCommands[] = {
    {"from_bytes", from_bytes}, {"from_path", from_path}, {"new", new_image},
    {"rgba", rgba},             {"size", size},
};

}  // namespace

std::span<const command_entry> image_commands() { return kImageCommands; }

}  // namespace tarvisk::framework
