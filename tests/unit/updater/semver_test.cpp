/*
 * Tests the semantic version type in three ways: parsing and writing back the normal form,
 * refusing malformed text with a message that quotes it, and the order that compare gives. Every
 * version in these tests is built through v. A text that fails to parse therefore shows up as a
 * test failure where it is used.
 */
#include "shell/plugins/updater/semver.hpp"

#include <gtest/gtest.h>

namespace shell::updater {
namespace {

// Parses text that is expected to be valid. On failure it records a non-fatal error with the
// message and returns a default Version, so the calling test goes on.
Version v(const char* text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? parsed.value() : Version{};
}

TEST(Semver, ParsesAndWritesNormalForm) {
  const char* texts[] = {"0.21.0",
                         "1.2.3-alpha.1",
                         "1.2.3+build.007",
                         "1.2.3-rc.1+sha.5114f85",
                         "10.20.30-a-b--c.0",
                         "18446744073709551615.0.0"};
  // Writing back must give the input exactly. So build identifiers keep their leading zeros
  // ("007"), and the major number holds 18446744073709551615, the largest 64-bit unsigned value.
  for (const char* text : texts) EXPECT_EQ(v(text).to_string(), text);
  Version parsed = v("1.2.3-x.7+b.01");
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.minor, 2u);
  EXPECT_EQ(parsed.patch, 3u);
  // pre and build hold the dot-separated identifiers as text, in order.
  EXPECT_EQ(parsed.pre, (std::vector<std::string>{"x", "7"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"b", "01"}));
}

// Every text must be refused with a message that quotes it in backticks after "invalid version".
// The last text is one more than the largest 64-bit unsigned value, so it shows overflow being
// refused.
TEST(Semver, RejectsWhatIsNotASemanticVersion) {
  const char* texts[] = {"",           "1",         "1.2",       "1.2.3.4", "01.2.3",
                         "1.02.3",     "1.2.03",    "1.2.3-",    "1.2.3+",  "1.2.3-01",
                         "1.2.3-a..b", "1.2.3-a_b", "v1.2.3",    " 1.2.3",  "1.2.3 ",
                         "-1.2.3",     "1.2.x",     "1.2.3+a+b", "1..3",    "18446744073709551616.0.0"};
  for (const char* text : texts) {
    auto parsed = Version::parse(text);
    ASSERT_FALSE(parsed.ok()) << '"' << text << '"';
    EXPECT_NE(parsed.error().message.find("invalid version `" + std::string(text) + "`"), std::string::npos)
        << parsed.error().message;
  }
}

// The message names the part at fault: the minor number, or the offending pre-release identifier.
TEST(Semver, LeadingZerosNamePart) {
  EXPECT_EQ(Version::parse("1.02.3").error().message,
            "invalid version `1.02.3`: the minor number must not have leading zeros");
  EXPECT_EQ(Version::parse("1.2.3-rc.01").error().message,
            "invalid version `1.2.3-rc.01`: numeric pre-release identifier `01` must not have leading zeros");
}

// compare returns a negative, zero or positive number, and each pair is checked in both orders.
// Build metadata takes part in the order: no build sorts first, identifiers compare as pre-release
// ones do, and equal values with distinct text ("1", "01") still differ. The 20- and 21-digit
// identifiers exceed 64 bits yet order by value.
TEST(Semver, Precedence) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.21.0", "0.22.0"},
      {"0.21.0", "0.21.1"},
      {"0.21.9", "0.22.0"},
      {"0.9.0", "0.10.0"},  // numeric, not textual
      {"0.21.0", "1.0.0"},
      {"0.21.0-rc.1", "0.21.0"},  // pre-release below its release
      {"0.21.0", "0.22.0-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},  // numeric identifiers by value
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-BETA", "1.0.0-alpha"},  // ASCII order
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      {"0.21.0", "0.21.0+1"},  // build metadata above none
      {"0.21.0+1", "0.21.0+2"},
      {"0.21.0+2", "0.21.0+10"},
      {"0.21.0+1", "0.21.0+a"},
      {"0.21.0+a", "0.21.0+a.1"},
      {"0.21.0+1", "0.21.0+01"},    // same value, distinct text
      {"0.21.0-rc.1+9", "0.21.0"},  // pre-release decides before build metadata
      {"0.21.0+9", "0.21.1"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(compare(v(c.lower), v(c.higher)) < 0) << c.lower << " < " << c.higher;
    EXPECT_TRUE(compare(v(c.higher), v(c.lower)) > 0) << c.higher << " > " << c.lower;
  }
  // Each text compares equal to a second parse of itself, build metadata included.
  const char* equal[] = {"0.21.0", "1.0.0-rc.1", "1.0.0+b.7", "1.0.0-x+y"};
  for (const char* text : equal) EXPECT_TRUE(compare(v(text), v(text)) == 0) << text;
}

}  // namespace
}  // namespace shell::updater
