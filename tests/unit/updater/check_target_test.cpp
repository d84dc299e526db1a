/*
 * Checks how a Target names its platform keys and bundle type, how marker text maps to a bundle
 * type, and that Target::current reads a bundle marker embedded in the running program. The last
 * test patches that marker in a copy of this test binary and runs the copy on CurrentTarget alone,
 * with the expected kind in its environment.
 */
#include "shell/plugins/updater/target.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fixtures/https_server.hpp"

namespace shell::updater {
namespace {

using Keys = std::vector<std::string>;

TEST(Target, PlatformKeys) {
  struct Case {
    Target target;
    Keys keys;
    const char* bundle;
  };
  // With a bundle type the keys are os-arch-bundle, then os-arch; with none only os-arch is listed
  // and the name is unknown.
  const Case cases[] = {
      {{"windows", "x86_64", BundleType::nsis}, {"windows-x86_64-nsis", "windows-x86_64"}, "nsis"},
      {{"windows", "x86_64", BundleType::msi}, {"windows-x86_64-msi", "windows-x86_64"}, "msi"},
      {{"windows", "x86_64", BundleType::none}, {"windows-x86_64"}, "unknown"},
      {{"linux", "x86_64", BundleType::none}, {"linux-x86_64"}, "unknown"},
      {{"linux", "aarch64", BundleType::appimage}, {"linux-aarch64-appimage", "linux-aarch64"}, "appimage"},
      {{"linux", "x86_64", BundleType::deb}, {"linux-x86_64-deb", "linux-x86_64"}, "deb"},
      {{"linux", "x86_64", BundleType::rpm}, {"linux-x86_64-rpm", "linux-x86_64"}, "rpm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.target.platform_keys(), c.keys) << c.keys[0];
    EXPECT_EQ(c.target.bundle_type_name(), c.bundle) << c.keys[0];
  }
}

TEST(Target, MarkerNames) {
  EXPECT_EQ(bundle_type_from_marker("nsis"), BundleType::nsis);
  // Trailing NUL bytes are ignored, a marker of only NULs means none, and the match is exact and
  // case-sensitive.
  EXPECT_EQ(bundle_type_from_marker(std::string_view("appimage\0\0\0", 11)), BundleType::appimage);
  EXPECT_EQ(bundle_type_from_marker(std::string_view("\0\0\0\0", 4)), BundleType::none);
  EXPECT_EQ(bundle_type_from_marker("NSIS"), BundleType::none);
  EXPECT_EQ(bundle_type_from_marker("nsis2"), BundleType::none);
}

// Run directly, the program has no marker; run by PackagingPatchSetsTheKind, a patched copy has one.
TEST(Target, CurrentTarget) {
  const Target t = Target::current();
  EXPECT_EQ(t.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(t.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(t.arch, "aarch64");
#endif
  // Only PackagingPatchSetsTheKind sets this variable; a direct run expects unknown.
  const char* expected = std::getenv("KELBRI_EXPECTED_BUNDLE");
  EXPECT_EQ(t.bundle_type_name(), expected ? expected : "unknown");
  EXPECT_EQ(t.platform_keys().back(), t.os + "-" + t.arch);
}

TEST(Target, PackagingPatchSetsTheKind) {
  std::string program = kelbri::test::read_file("/proc/self/exe");
  std::string prefix = "=EPYT_ELDNUB_IRBLEK";  // reversed, so that this test adds no second copy
  std::reverse(prefix.begin(), prefix.end());
  // The prefix must occur exactly once so that the patch lands on the marker Target::current
  // reads.
  const std::size_t at = program.find(prefix);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(program.find(prefix, at + 1), std::string::npos) << "the marker text must be unique";
  // An unpatched build has kBundleMarkerSpace NUL bytes right after the prefix.
  ASSERT_EQ(program.substr(at + prefix.size(), kBundleMarkerSpace), std::string(kBundleMarkerSpace, '\0'));

  for (const char* kind : {"nsis", "appimage"}) {
    std::string patched = program;
    // The kind overwrites the start of the NUL space byte for byte, so the file keeps its size and
    // the rest stays NUL.
    patched.replace(at + prefix.size(), std::string_view(kind).size(), kind);
    kelbri::test::TempDir dir;
    const auto copy = dir / "patched";
    kelbri::test::write_file(copy, patched);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // Exit status 0 means the copy's CurrentTarget passed with the patched kind.
    EXPECT_EQ(kelbri::test::run({copy.string(), "--gtest_filter=Target.CurrentTarget"},
                                {std::string("KELBRI_EXPECTED_BUNDLE=") + kind}),
              0)
        << kind;
  }
}

}  // namespace
}  // namespace shell::updater
