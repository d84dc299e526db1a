// The page's image commands: RGBA images held as resources.
#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/os_image.hpp"

namespace shell {
namespace {

// Pixel data that fits a width and height, with both at most 16384.
constexpr std::uint32_t kMaxSide = 16384;

std::optional<std::vector<std::uint8_t>> bytes_of(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& b : value) {
    auto n = count_of(b);
    if (!n || *n > 255) return std::nullopt;
    out.push_back(std::uint8_t(*n));
  }
  return out;
}

class ImagePlugin : public Plugin {
 public:
  std::string name() const override { return "image"; }

  bool handle(const Invoke& call, std::string_view command) override {
    ResourceTable& resources = call.app().resources();
    auto add = [&](Result<Image> image) {
      if (!image) return call.reject(image.error().message);
      if (image->width > kMaxSide || image->height > kMaxSide)
        return call.reject("the image is larger than " + std::to_string(kMaxSide) + " pixels a side");
      call.resolve(resources.add(std::make_shared<Image>(std::move(image.value()))));
    };

    if (command == "new") {
      auto rgba = bytes_of(arg(call.args, "rgba"));
      auto width = count_of(arg(call.args, "width")), height = count_of(arg(call.args, "height"));
      if (!rgba || !width || !height)
        return reject_args(call, command, "`rgba`, a list of bytes, and numbers `width` and `height`"), true;
      std::uint64_t w = *width, h = *height;
      if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || rgba->size() != w * h * 4)
        return call.reject("the RGBA data does not fit the size: expected " + std::to_string(w) + " x " +
                           std::to_string(h) + " x 4 bytes, got " + std::to_string(rgba->size())),
               true;
      return add(Image{std::uint32_t(w), std::uint32_t(h), std::move(*rgba)}), true;
    }
    if (command == "from_bytes") {
      auto bytes = bytes_of(arg(call.args, "bytes"));
      if (!bytes) return reject_args(call, command, "`bytes`, a list of bytes"), true;
      return add(os::decode_image(*bytes)), true;
    }
    if (command == "from_path") {
      const Json& path = arg(call.args, "path");
      if (!path.is_string()) return reject_args(call, command, "`path`"), true;
      return add(os::decode_image_file(path.get<std::string>())), true;
    }
    if (command == "rgba" || command == "size") {
      auto rid = rid_of(arg(call.args, "rid"));
      if (!rid) return reject_args(call, command, "`rid`"), true;
      auto image = resources.get<Image>(*rid);
      if (!image) return call.reject("resource id " + std::to_string(*rid) + " is not an image"), true;
      if (command == "size") return call.resolve({{"width", image->width}, {"height", image->height}}), true;
      return call.resolve(Json(image->rgba)), true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> image_plugin() { return std::make_unique<ImagePlugin>(); }

}  // namespace shell
