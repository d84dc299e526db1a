// The page's image commands: RGBA images held as resources.
#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/os_image.hpp"

namespace shell {
namespace {

// Pixel data that fits a width and height, with both at most 16384.
constexpr std::uint32_t kMaxSide = 16384;

// Every element must be a whole number from 0 to 255; one bad element, such as 256 or -1, rejects
// the whole list. A non-array gives nullopt, an empty array an empty vector.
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

// A decoded image as a new resource.
Result<Json> add(const Invoke& call, Result<Image> image) {
  // A decode failure passes through unchanged.
  if (!image) return image.error();
  // Decoded images get the same side limit as created ones: a 20000 x 10 file is refused.
  if (image->width > kMaxSide || image->height > kMaxSide)
    return fail("the image is larger than " + std::to_string(kMaxSide) + " pixels a side");
  // The image is moved into a shared resource, and the answer is its resource id.
  return Json(call.app().resources().add(std::make_shared<Image>(std::move(image.value()))));
}

Result<Json> create(const Invoke& call) {
  Args args(call);
  auto rgba = bytes_of(args["rgba"]);
  auto width = count_of(args["width"]), height = count_of(args["height"]);
  if (!rgba || !width || !height) return args.expected("`rgba`, a list of bytes, and numbers `width` and `height`");
  // Widened to 64 bits so that w * h * 4 cannot overflow; at the 16384 limit it is 1073741824.
  std::uint64_t w = *width, h = *height;
  // Example: width 2 and height 3 need exactly 24 bytes; a zero side is refused outright.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || rgba->size() != w * h * 4)
    return fail("the RGBA data does not fit the size: expected " + std::to_string(w) + " x " + std::to_string(h) +
                " x 4 bytes, got " + std::to_string(rgba->size()));
  // The checks above keep both sides within 32 bits.
  return add(call, Image{std::uint32_t(w), std::uint32_t(h), std::move(*rgba)});
}

Result<Json> from_bytes(const Invoke& call) {
  Args args(call);
  auto bytes = bytes_of(args["bytes"]);
  if (!bytes) return args.expected("`bytes`, a list of bytes");
  // The byte list goes to the OS decoder; add then applies the side limit.
  return add(call, os::decode_image(*bytes));
}

Result<Json> from_path(const Invoke& call) {
  Args args(call);
  const std::string* path = args.text("path");
  if (!path) return args.expected("`path`");
  return add(call, os::decode_image_file(*path));
}

// rgba and size
Result<Json> query(const Invoke& call, const std::string& command) {
  Args args(call);
  auto rid = rid_of(args["rid"]);
  if (!rid) return args.expected("`rid`");
  auto image = call.app().resources().get<Image>(*rid);
  if (!image) return fail("resource id " + std::to_string(*rid) + " is not an image");
  // Any command other than size answers the raw RGBA bytes as a JSON array; only rgba and size are
  // routed here.
  if (command == "size") return Json{{"width", image->width}, {"height", image->height}};
  return Json(image->rgba);
}

class ImagePlugin : public Plugin {
 public:
  std::string name() const override { return "image"; }

  const CommandTable& commands() const override {
    static const CommandTable table = [] {
      using T = CommandThread;
      CommandTable t = {
          {"new", T::Inline, create}, {"from_bytes", T::Inline, from_bytes}, {"from_path", T::Inline, from_path}};
      // Both commands share query, which receives the command name to choose its answer.
      t.add_all({"rgba", "size"}, T::Inline, query);
      return t;
    }();
    return table;
  }
};

}  // namespace

std::unique_ptr<Plugin> image_plugin() { return std::make_unique<ImagePlugin>(); }

}  // namespace shell
