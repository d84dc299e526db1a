/*
 * Works out the build target that the release manifest is searched by. The processor and operating
 * system names are fixed at compile time, and each is empty on platforms not listed. The installer
 * kind is read at run time from the padding after the marker text, which the packaging step
 * overwrites. Target::current puts these together, and platform_keys turns them into the lookup
 * keys, most specific first.
 */
#include "shell/plugins/updater/target.hpp"

namespace shell::updater {
namespace {

// Volatile so that reads are not folded into the compile-time padding.
#define KELBRI_BUNDLE_MARKER "KELBRI_BUNDLE_TYPE="
constexpr std::size_t kPrefixSize = sizeof(KELBRI_BUNDLE_MARKER) - 1;
// The padding is sized by kBundleMarkerSpace. The [[gnu::used]] attribute keeps the array in the
// program even though only Target::current reads it.
[[gnu::used]] volatile const char bundle_marker[kPrefixSize + kBundleMarkerSpace] = KELBRI_BUNDLE_MARKER;
#undef KELBRI_BUNDLE_MARKER

constexpr const char* kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__linux__)
    "linux";
#else
    "";
#endif

constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    "i686";
#elif defined(__arm__) || defined(_M_ARM)
        "armv7";
#else
        "";
#endif

}  // namespace

BundleType bundle_type_from_marker(std::string_view text) {
  // Cuts at the first NUL, so "deb" followed by zero padding matches "deb".
  text = text.substr(0, text.find('\0'));
  if (text == "deb") return BundleType::deb;
  if (text == "rpm") return BundleType::rpm;
  if (text == "appimage") return BundleType::appimage;
  if (text == "msi") return BundleType::msi;
  if (text == "nsis") return BundleType::nsis;
  return BundleType::none;
}

Target Target::current() {
  std::string kind;
  // Copies only the padding, byte by byte through the volatile array. Untouched padding matches no
  // name and gives none.
  for (std::size_t i = kPrefixSize; i < sizeof(bundle_marker); ++i) kind += bundle_marker[i];
  return Target{kOs, kArch, bundle_type_from_marker(kind)};
}

std::vector<std::string> Target::platform_keys() const {
  std::string base = os + "-" + arch;
  if (bundle == BundleType::none) return {base};
  // For example, linux, x86_64 and deb give {"linux-x86_64-deb", "linux-x86_64"}.
  return {base + "-" + bundle_type_name(), base};
}

std::string Target::bundle_type_name() const {
  switch (bundle) {
    case BundleType::deb: return "deb";
    case BundleType::rpm: return "rpm";
    case BundleType::appimage: return "appimage";
    case BundleType::msi: return "msi";
    case BundleType::nsis: return "nsis";
    case BundleType::none: break;
  }
  // Reached for none, and also for any value outside the listed enumerators.
  return "unknown";
}

}  // namespace shell::updater
