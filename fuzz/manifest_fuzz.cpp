// libFuzzer target: the release manifest from the network. The whole input as the manifest's
// JSON; each line of it also as a semantic version and as an RFC 3339 date and time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/updater/http.hpp"
#include "shell/plugins/updater/manifest.hpp"
#include "shell/plugins/updater/semver.hpp"
#include "shell/plugins/updater/target.hpp"

#include "fuzz/check.hpp"

namespace {

using namespace shell::updater;

using fuzz::check;

// Splits only at '\n', so a '\r' stays in its line. A trailing newline adds no empty last line
// because the loop stops once the text is empty, and an empty input gives no lines. For example,
// "a\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// An accepted version is already in normal form, and its text reads back as the same version.
void check_version(std::string_view text, const Version& v) {
  // to_string must give back the input byte for byte, so parse may accept only texts already in
  // the form to_string writes.
  const std::string normal = v.to_string();
  check(normal == text, "an accepted version is written back as the same text");
  auto again = Version::parse(normal);
  check(again.ok(), "a written version parses");
  check(compare(*again, v) == 0, "a written version parses to the same version");
  check(again->major == v.major && again->minor == v.minor && again->patch == v.patch && again->pre == v.pre &&
            again->build == v.build,
        "a written version parses to the same parts");
}

// Precedence is a total order on the versions that parse.
void check_order(const std::vector<Version>& versions) {
  // The transitivity loop makes this cubic in n; the caller passes at most 16 versions, so there
  // are at most 4096 triples per input.
  const std::size_t n = versions.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Version& a = versions[i];
    check(compare(a, a) == 0, "a version equals itself");
    for (std::size_t j = 0; j < n; ++j) {
      const Version& b = versions[j];
      const auto ab = compare(a, b), ba = compare(b, a);
      check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "precedence is antisymmetric");
      check((ab == 0) == (a.to_string() == b.to_string()), "only the same version is equal");
      // This is a lexicographic three-way comparison of major, minor and patch. Whenever the
      // numbers differ, compare's result must equal this ordering exactly, whatever the
      // pre-release and build parts say.
      const auto numbers = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      if (numbers != 0) check(ab == numbers, "the numbers rank first");
      // The numbers are equal and exactly one side has a pre-release, so the side without one
      // ranks higher: ab < 0 exactly when b is the plain release.
      if (numbers == 0 && a.pre.empty() != b.pre.empty())
        check((ab < 0) == b.pre.empty(), "a pre-release ranks below its release");
      for (std::size_t k = 0; k < n; ++k) {
        const Version& c = versions[k];
        if (ab <= 0 && compare(b, c) <= 0) check(compare(a, c) <= 0, "precedence is transitive");
      }
    }
  }
}

// The time point in UTC, as "YYYY-MM-DDTHH:MM:SS.ffffffZ"; empty outside years 0 to 9999.
std::string format_utc(Timestamp t) {
  using namespace std::chrono;
  // Flooring to days splits at midnight UTC, even before the epoch, so t - day is never negative.
  // For example, one microsecond before the epoch gives 1969-12-31 and 23:59:59.999999.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  // Four-digit years only: outside 0 to 9999, %04d would write a sign or more digits, so such time
  // points are not round-tripped.
  if (int(date.year()) < 0 || int(date.year()) > 9999) return {};
  const hh_mm_ss<microseconds> time{t - day};
  char buf[64];
  // The fraction always has six digits, and the zone is always Z. The parser must accept this form
  // and give back the exact time point.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                int(time.seconds().count()), int(time.subseconds().count()));
  return buf;
}

void check_time(Timestamp t) {
  const std::string text = format_utc(t);
  // Empty means the year is out of range, so there is nothing to round-trip.
  if (text.empty()) return;
  auto again = parse_rfc3339(text);
  check(again.ok(), "a time point written in UTC parses");
  check(*again == t, "a time point written in UTC parses to the same time point");
}

// Entries count as the same when their url and signature match; no other member is compared.
bool same(const PlatformEntry& a, const PlatformEntry& b) { return a.url == b.url && a.signature == b.signature; }

// Whether any "url" member of the manifest holds a NUL, which no address may hold.
bool url_with_nul(const shell::Json& json) {
  // Looks where the manifest holds urls: the top level and each entry of a "platforms" object, one
  // level deep. Other places are not searched.
  if (json.is_object()) {
    if (auto url = json.find("url");
        url != json.end() && url->is_string() && url->get_ref<const std::string&>().find('\0') != std::string::npos)
      return true;
    if (auto platforms = json.find("platforms"); platforms != json.end() && platforms->is_object())
      for (const auto& entry : *platforms)
        if (url_with_nul(entry)) return true;
  }
  return false;
}

void check_entry_url(const PlatformEntry& entry) {
  // Applying parse_url to a stored url must return the same text, which means stored urls are
  // already normalised.
  auto again = parse_url(entry.url);
  check(again.ok(), "an entry's normalised url parses");
  check(*again == entry.url, "an entry's url is in normal form");
}

// The entry for a list of platform keys is the one of the first key present.
void check_choice(const ReleaseManifest& m, const std::vector<std::string>& keys) {
  // The expected entry is worked out here from the map itself, and entry_for's answer is compared
  // against it.
  auto chosen = m.entry_for(keys);
  if (!m.platforms) {
    // Without platforms, any non-empty key list gets the top-level entry, and an empty list gets
    // none.
    check(chosen.ok() == !keys.empty(), "without platforms the top-level entry serves any key");
    if (chosen) check(same(*chosen, *m.everywhere), "without platforms the top-level entry is chosen");
    return;
  }
  for (const auto& key : keys) {
    auto it = m.platforms->find(key);
    if (it == m.platforms->end()) continue;
    check(chosen.ok() && same(*chosen, it->second), "the first key present chooses the entry");
    return;
  }
  check(!chosen.ok(), "no key present chooses no entry");
}

void check_manifest(const shell::Json& json) {
  auto parsed = ReleaseManifest::from_json(json);
  if (!parsed) return;
  const ReleaseManifest& m = *parsed;
  // From here on the manifest was accepted, so each check is a property that every accepted
  // manifest must have.
  check(!url_with_nul(json), "an address is read whole: NUL is refused");
  check(m.raw == json, "the manifest keeps its JSON");

  // "version" wins when present, even if "name" exists too. An accepted manifest must have
  // whichever field is chosen, and it must be a string.
  auto field = json.contains("version") ? json.find("version") : json.find("name");
  check(field != json.end() && field->is_string(), "an accepted manifest has a version text");
  std::string_view text = field->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto version = Version::parse(text);
  check(version.ok() && compare(*version, m.version) == 0, "the version is its text without leading v's");
  check_version(text, m.version);

  if (m.pub_date) check_time(*m.pub_date);
  // Exactly one of the two forms may be present, never both and never neither.
  check(m.platforms.has_value() != m.everywhere.has_value(), "either platforms or the top-level entry");
  if (m.everywhere) check_entry_url(*m.everywhere);

  // The empty key list is always tried, with or without platforms.
  std::vector<std::vector<std::string>> key_lists = {{}};
  if (m.platforms) {
    std::vector<std::string> all;
    for (const auto& [key, entry] : *m.platforms) {
      check_entry_url(entry);
      key_lists.push_back({key});
      // Inserting at the front reverses map order, and the unknown key added next must be skipped.
      // So the expected entry is the one for the map's last key.
      all.insert(all.begin(), key);
    }
    all.insert(all.begin(), "no-such-platform");
    key_lists.push_back(all);
  }
  // 2 systems × 4 architectures × 5 bundle kinds gives 40 key lists, built by Target's own
  // platform_keys.
  for (const char* os : {"linux", "windows"})
    for (const char* arch : {"x86_64", "aarch64", "i686", "armv7"})
      for (auto kind : {BundleType::none, BundleType::deb, BundleType::appimage, BundleType::msi, BundleType::nsis})
        key_lists.push_back(Target{os, arch, kind}.platform_keys());
  for (const auto& keys : key_lists) check_choice(m, keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // With allow_exceptions false, malformed JSON yields a discarded value instead of throwing.
  const shell::Json json = shell::Json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) check_manifest(json);

  std::vector<Version> versions;
  for (std::string_view line : lines_of(input)) {
    if (auto v = Version::parse(line)) {
      check_version(line, *v);
      // Every parsed version gets the round-trip check, but only the first 16 enter check_order,
      // which bounds its cubic cost.
      if (versions.size() < 16) versions.push_back(std::move(v.value()));
    }
    if (auto t = parse_rfc3339(line)) check_time(*t);
  }
  check_order(versions);
  return 0;
}
