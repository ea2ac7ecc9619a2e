// An icon as RGBA pixels, the form in which the context carries the default window icon.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvisk::context {

struct window_icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height pixels, rows top down without gaps, 4 bytes each: red, green, blue and alpha,
  // not premultiplied.
  std::vector<unsigned char> rgba;
};

}  // namespace tarvisk::context
