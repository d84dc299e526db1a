/*
 * Decodes image bytes or files with gdk-pixbuf and converts the result to the shared Image form of
 * 8-bit RGBA with packed rows. Both entry points end in to_image, which adds alpha when it is
 * missing.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/core/os_image.hpp"
#include "shell/linux/glib_util.hpp"

namespace shell::os {
namespace {

// Any pixbuf as straight RGBA, 4 bytes a pixel, rows packed.
Result<Image> to_image(GdkPixbuf* decoded) {
  // Images without alpha get an opaque channel, since FALSE substitutes no colour; those with
  // alpha only take an extra reference, so g_autoptr can drop either case the same way.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                                : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4)
    return fail("unsupported image format");
  Image out;
  out.width = std::uint32_t(gdk_pixbuf_get_width(rgba));
  out.height = std::uint32_t(gdk_pixbuf_get_height(rgba));
  // Source rows may be padded to rowstride; only width*4 bytes of each are copied, e.g. width 3
  // with stride 16 copies 12 bytes and skips 4.
  std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(rgba));
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  out.rgba.reserve(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t row = 0; row < out.height; ++row)
    out.rgba.insert(out.rgba.end(), pixels + row * stride, pixels + row * stride + out.width * 4);
  return out;
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  g_autoptr(GError) error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // Close runs even after a failed write so the loader is finished, but its error is only
  // collected when the write succeeded, keeping the first error.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // the loader's
  if (!decoded) return glib::error_of(error, "unrecognised image format");
  return to_image(decoded);
}

Result<Image> decode_image_file(const std::filesystem::path& path) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkPixbuf) decoded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!decoded) return glib::error_of(error, "cannot read the image file");
  return to_image(decoded);
}

}  // namespace shell::os
