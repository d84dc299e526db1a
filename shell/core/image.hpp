#pragma once
#include <cstdint>
#include <vector>

namespace shell {

// An RGBA image, 4 bytes a pixel, rows from the top.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace shell
