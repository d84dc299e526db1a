#pragma once
// The build target as the release manifest names it: OS, processor, installer kind.
#include <string>
#include <string_view>
#include <vector>

namespace shell::updater {

enum class BundleType { none, deb, rpm, appimage, msi, nsis };

// The program file holds the text "KELBRI_BUNDLE_TYPE=" followed by
// kBundleMarkerSpace zero bytes; the packaging step writes the installer kind's
// name over the start of that padding. The text appears nowhere else in the file.
inline constexpr std::size_t kBundleMarkerSpace = 16;

// "deb", "rpm", "appimage", "msi" or "nsis" (up to the first NUL); anything else is none.
BundleType bundle_type_from_marker(std::string_view text);

struct Target {
  std::string os;    // "windows", "linux"; empty when not supported
  std::string arch;  // "x86_64", "aarch64", "i686", "armv7"; empty when not supported
  BundleType bundle = BundleType::none;

  // This program: compiled-in OS and processor, installer kind from the marker.
  static Target current();

  // "<os>-<arch>-<kind>" (only with a kind), then "<os>-<arch>".
  std::vector<std::string> platform_keys() const;
  // The kind's name, "unknown" when there is none.
  std::string bundle_type_name() const;
};

}  // namespace shell::updater
