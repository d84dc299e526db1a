/*
 * Checks how a release manifest is read from JSON. ReleaseManifest::from_json takes the version
 * (from "version", or from "name" when "version" is absent), notes, and an RFC 3339 pub_date. It
 * also takes either a top-level url and signature or a platforms object of per-target entries, and
 * keeps the whole JSON in raw. entry_for then picks one entry for an ordered list of target keys,
 * and parse_rfc3339 is tested on its own. Failures are checked by their exact message text.
 */
#include "shell/plugins/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace shell::updater {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// All JSON here is well formed, so only the result of from_json is checked.
shell::Result<ReleaseManifest> read(const char* json) { return ReleaseManifest::from_json(shell::Json::parse(json)); }

TEST(Manifest, ReadsEveryField) {
  // The leading "v" is dropped, and the +02:00 offset is subtracted, so 12:30:00.25 becomes
  // 10:30:00.250 UTC. everywhere is false here, where only platforms gives addresses, and unknown
  // keys such as "extra" stay in raw.
  auto m = read(R"({"version": "v0.22.0", "notes": "Fixes", "pub_date": "2024-05-01T12:30:00.25+02:00",
                    "platforms": {"windows-x86_64": {"url": "https://example.invalid/a.exe", "signature": "s1"}},
                    "extra": [1, 2]})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->version.to_string(), "0.22.0");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, Timestamp{sys_days{2024y / May / 1} + 10h + 30min + 250ms});
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->at("windows-x86_64").url, "https://example.invalid/a.exe");
  EXPECT_EQ(m->platforms->at("windows-x86_64").signature, "s1");
  EXPECT_FALSE(m->everywhere);
  EXPECT_EQ(m->raw["extra"], shell::Json::parse("[1, 2]"));
}

TEST(Manifest, VersionForms) {
  struct Case {
    const char* json;
    const char* version;
  };
  // Leading v's are dropped, two of them in the rc case, while pre-release and build parts are
  // kept. "name" is used only when "version" is missing, so 0.24.0 wins over "KELBRI 0.24".
  const Case cases[] = {
      {R"({"version": "0.22.0", "url": "https://x.invalid/", "signature": "s"})", "0.22.0"},
      {R"({"version": "vv0.22.0-rc.1", "url": "https://x.invalid/", "signature": "s"})", "0.22.0-rc.1"},
      {R"({"name": "v0.23.0+7", "url": "https://x.invalid/", "signature": "s"})", "0.23.0+7"},
      {R"({"version": "0.24.0", "name": "KELBRI 0.24", "url": "https://x.invalid/", "signature": "s"})", "0.24.0"},
  };
  for (const auto& c : cases) {
    auto m = read(c.json);
    ASSERT_TRUE(m.ok()) << c.json << ": " << m.error().message;
    EXPECT_EQ(m->version.to_string(), c.version);
  }
}

TEST(Manifest, FailureTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  // url is checked before signature, and a null platforms counts as absent, so the top-level url
  // is then required. Type errors name the field path, dotted for platform entries, and the value
  // found. A URL without a scheme, an absolute path included, fails with "Bad scheme".
  const Case cases[] = {
      {R"({"version": "0.22.0"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.22.0", "platforms": null})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.22.0", "url": "https://x.invalid/"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "0.22.0", "url": "https://x.invalid/", "signature": "s", "pub_date": "2024-05-01"})",
       "invalid value for `pub_date`: expected `T` between the date and the time"},
      {R"({"version": "0.22.0", "url": "https://x.invalid/", "signature": "s", "pub_date": "2024-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: the day is out of range for the month"},
      {R"({"url": "https://x.invalid/", "signature": "s"})", "missing field `version`"},
      {R"({"version": 22, "url": "https://x.invalid/", "signature": "s"})",
       "invalid type for `version`: integer `22`, expected a string"},
      {R"({"version": "0.22", "url": "https://x.invalid/", "signature": "s"})",
       "invalid version `0.22`: expected three dot-separated numbers MAJOR.MINOR.PATCH"},
      {R"({"version": "0.22.0", "notes": 5, "url": "https://x.invalid/", "signature": "s"})",
       "invalid type for `notes`: integer `5`, expected a string"},
      {R"({"version": "0.22.0", "url": "app.exe", "signature": "s"})", "invalid URL `app.exe`: Bad scheme"},
      {R"({"version": "0.22.0", "platforms": []})", "invalid type for `platforms`: a list, expected an object"},
      {R"({"version": "0.22.0", "platforms": {"windows-x86_64": {"url": "https://x.invalid/"}}})",
       "missing field `platforms.windows-x86_64.signature`"},
      {R"({"version": "0.22.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "missing field `platforms.linux-x86_64.url`"},
      {R"({"version": "0.22.0", "platforms": {"windows-x86_64": {"url": "/a.exe", "signature": "s"}}})",
       "invalid URL `/a.exe`: Bad scheme"},
      {R"({"version": "0.22.0", "platforms": {"windows-x86_64": "https://x.invalid/"}})",
       "invalid type for `platforms.windows-x86_64`: string \"https://x.invalid/\", expected an object"},
      {R"(["0.22.0"])", "invalid type for `release manifest`: a list, expected an object"},
      // libcurl would write these as "file://(nil)", which is no address.
      {R"({"version": "0.22.0", "url": "file:///", "signature": "s"})",
       "invalid URL `file:///`: it has no normal form"},
      {R"({"version": "0.22.0", "platforms": {"linux-x86_64": {"url": "file://localhost/", "signature": "s"}}})",
       "invalid URL `file://localhost/`: it has no normal form"},
  };
  for (const auto& c : cases) {
    auto m = read(c.json);
    ASSERT_FALSE(m.ok()) << c.json;
    EXPECT_EQ(m.error().message, c.error) << c.json;
  }
}

// An address is read whole: libcurl alone would stop at a NUL and take the rest as never there.
TEST(Manifest, AddressWithNulIsRefused) {
  for (const char* json : {R"({"version": "0.22.0", "url": "https://x.invalid/a\u0000.exe", "signature": "s"})",
                           R"({"version": "0.22.0", "platforms": {"linux-x86_64":
                               {"url": "https://x.invalid/a\u0000.exe", "signature": "s"}}})"}) {
    auto m = read(json);
    ASSERT_FALSE(m.ok()) << json;
    EXPECT_EQ(m.error().message, "invalid URL `https://x.invalid/a\0.exe`: Malformed input to a URL function"s) << json;
  }
}

// Keys are tried in the given order and the first one present wins. The top-level url and
// signature are used only when there is no platforms object. With platforms present and no key
// matching, the top-level url is ignored and the error lists the keys.
TEST(Manifest, ChoosesTheFirstKeyWithAnEntry) {
  const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};
  ReleaseManifest m;
  // emplace() creates an empty platforms map, so entry_for searches the map and does not fall back
  // to the top-level fields.
  m.platforms.emplace();
  m.platforms->emplace("windows-x86_64", PlatformEntry{"https://x.invalid/plain", "s2"});
  EXPECT_EQ(m.entry_for(keys).value().url, "https://x.invalid/plain");
  m.platforms->emplace("windows-x86_64-nsis", PlatformEntry{"https://x.invalid/nsis", "s1"});
  EXPECT_EQ(m.entry_for(keys).value().url, "https://x.invalid/nsis");

  auto none = read(R"({"version": "0.1.0", "url": "https://x.invalid/top", "signature": "t",
                       "platforms": {"linux-x86_64": {"url": "https://x.invalid/l", "signature": "s"}}})");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->entry_for(keys).error().message,
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");

  auto top = read(R"({"version": "0.22.0", "url": "https://x.invalid/top", "signature": "t"})");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->entry_for(keys).value().url, "https://x.invalid/top");
  EXPECT_EQ(top->entry_for(keys).value().signature, "t");
}

TEST(Manifest, Rfc3339) {
  struct Case {
    const char* text;
    Timestamp expected;
  };
  // Lower-case t and z are accepted. Offsets are subtracted to give UTC, so 12:30 at -01:30 is
  // 14:00. Fraction digits past the sixth are dropped (123456789 ns gives 123456 us). A 60th
  // second at 23:59 rolls over to midnight of the next day.
  const Case valid[] = {
      {"1970-01-01T00:00:00Z", Timestamp{}},
      {"2024-05-01t12:30:00z", Timestamp{sys_days{2024y / May / 1} + 12h + 30min}},
      {"2024-05-01T12:30:00-01:30", Timestamp{sys_days{2024y / May / 1} + 14h}},
      {"2024-02-29T23:59:59.123456789+00:00",
       Timestamp{sys_days{2024y / February / 29} + 23h + 59min + 59s + 123456us}},
      {"2016-12-31T23:59:60Z", Timestamp{sys_days{2017y / January / 1}}},
      {"9999-12-31T23:59:59Z", Timestamp{sys_days{9999y / December / 31} + 23h + 59min + 59s}},
  };
  for (const auto& c : valid) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message;
    EXPECT_EQ(t.value(), c.expected) << c.text;
  }
  // Refused: a space for T, missing seconds, month 13, February 29 in a non-leap year, hour 24,
  // minute 60, a 60th second at 12:30, no offset, an offset without a colon, a dot without digits,
  // trailing text, a two-digit year and the empty string.
  const char* invalid[] = {"2024-05-01 12:30:00Z",
                           "2024-05-01T12:30Z",
                           "2024-13-01T00:00:00Z",
                           "2023-02-29T00:00:00Z",
                           "2024-05-01T24:00:00Z",
                           "2024-05-01T12:60:00Z",
                           "2024-05-01T12:30:60Z",
                           "2024-05-01T12:30:00",
                           "2024-05-01T12:30:00+0200",
                           "2024-05-01T12:30:00.Z",
                           "2024-05-01T12:30:00Z ",
                           "24-05-01T12:30:00Z",
                           ""};
  for (const char* text : invalid) EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
}

}  // namespace
}  // namespace shell::updater
