#pragma once
// Decoding image files (PNG, ICO, JPEG, … as the OS's image library reads them) into RGBA.
#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/core/image.hpp"
#include "shell/core/result.hpp"

namespace shell::os {

Result<Image> decode_image(std::span<const std::uint8_t> bytes);
Result<Image> decode_image_file(const std::filesystem::path& path);

}  // namespace shell::os
