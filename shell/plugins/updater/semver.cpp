/*
 * Parses, prints and orders semantic versions. Version::parse splits off build metadata at the
 * first `+`, then the pre-release at the first `-`, then reads exactly three numbers. Every error
 * message quotes the whole input text. compare orders by the three numbers, ranks a release above
 * its pre-releases, then compares pre-release identifiers and finally build identifiers with the
 * same rules.
 */
#include "shell/plugins/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace shell::updater {
namespace {

// Empty text is not a number, so an empty core part fails as not an integer.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

shell::Result<std::uint64_t> parse_number(std::string_view part, std::string_view what, std::string_view text) {
  if (!is_digits(part)) {
    return shell::fail("invalid version `" + std::string(text) + "`: the " + std::string(what) +
                       " number must be a non-negative integer");
  }
  // A lone `0` is allowed, but `01` is not.
  if (part.size() > 1 && part[0] == '0') {
    return shell::fail("invalid version `" + std::string(text) + "`: the " + std::string(what) +
                       " number must not have leading zeros");
  }
  std::uint64_t value = 0;
  // from_chars reports a range error for values past the 64-bit maximum, such as
  // 18446744073709551616.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return shell::fail("invalid version `" + std::string(text) + "`: the " + std::string(what) +
                       " number is too large");
  }
  return value;
}

// Splits a pre-release or build part into identifiers and checks each.
shell::Result<std::vector<std::string>> parse_identifiers(std::string_view part, bool pre, std::string_view text) {
  const std::string where = pre ? "pre-release" : "build metadata";
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = part.find('.', start);
    std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches doubled, leading or trailing dots and an empty part after `-` or `+`, so `1.0.0-`
    // and `1.0.0-a..b` both fail.
    if (id.empty()) {
      return shell::fail("invalid version `" + std::string(text) + "`: empty identifier in the " + where);
    }
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return shell::fail("invalid version `" + std::string(text) + "`: the " + where +
                         " may only hold ASCII letters, digits, hyphens and dots");
    }
    // Leading zeros are refused only in numeric pre-release identifiers. `0a` is alphanumeric, and
    // build metadata may keep leading zeros.
    if (pre && is_digits(id) && id.size() > 1 && id[0] == '0') {
      return shell::fail("invalid version `" + std::string(text) + "`: numeric pre-release identifier `" +
                         std::string(id) + "` must not have leading zeros");
    }
    ids.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return ids;
}

// Digit strings of any length compare by value; equal values with more leading
// zeros (possible only in build metadata) rank higher so the order stays total.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  // Once zeros are stripped, the longer digit string is the larger value, so `10` beats `9` with
  // no conversion and no overflow on long strings.
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (auto c = sa.compare(sb); c != 0) return c <=> 0;
  // Equal values fall back to raw length, so `007` ranks above `7`.
  return a.size() <=> b.size();
}

// Identifier lists as pre-release identifiers are ordered: numeric ones by value
// and below alphanumeric ones, alphanumeric ones in ASCII order, and a shorter
// list below a longer one that starts with it.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = is_digits(a[i]), nb = is_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
    } else if (na != nb) {
      // Numeric identifiers rank below alphanumeric ones, so `1.0.0-1` comes before `1.0.0-alpha`.
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // A plain byte comparison, so `Beta` sorts before `alpha`.
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

shell::Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return shell::fail("invalid version ``: empty text");
  std::string_view rest = text;
  Version v;

  // Build metadata is split off first, so a hyphen inside it, as in `1.0.0+build-5`, does not
  // start a pre-release.
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false, text);
    if (!build) return build.error();
    v.build = std::move(build.value());
    rest = rest.substr(0, plus);
  }
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true, text);
    if (!pre) return pre.error();
    v.pre = std::move(pre.value());
    rest = rest.substr(0, dash);
  }

  std::uint64_t* numbers[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return shell::fail("invalid version `" + std::string(text) +
                         "`: expected three dot-separated numbers MAJOR.MINOR.PATCH");
    }
    auto n = parse_number(rest.substr(0, dot), names[i], text);
    if (!n) return n.error();
    *numbers[i] = n.value();
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

std::string Version::to_string() const {
  // parse refuses leading zeros in the core and keeps identifiers as written, so printing a parsed
  // version gives back its input text.
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto append = [&s](char sep, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      s += i == 0 ? sep : '.';
      s += ids[i];
    }
  };
  append('-', pre);
  append('+', build);
  return s;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above one that has one, so 1.0.0-rc.1 is below 1.0.0.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Build metadata decides only when everything before it is equal; for example, 1.0.0+a is below
  // 1.0.0+b.
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // compare_identifiers already ranks an empty list below a non-empty one.
  return compare_identifiers(a.build, b.build);
}

}  // namespace shell::updater
