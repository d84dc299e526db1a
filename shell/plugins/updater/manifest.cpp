/*
 * Turns the update endpoint's JSON into a ReleaseManifest and picks a platform entry from it.
 * from_json checks the fields in turn and stops at the first error. Each error names the field's
 * dotted path, such as `platforms.linux-x86_64.url`, and shows the bad value as describe renders
 * it. A manifest has either a `platforms` object, where every entry needs a url and a signature,
 * or a top-level url and signature that serve any platform. entry_for later chooses between these
 * two forms, and parse_rfc3339 turns the optional publication date into UTC.
 */
#include "shell/plugins/updater/manifest.hpp"

#include <algorithm>

#include "shell/plugins/updater/http.hpp"

namespace shell::updater {
namespace {

// Renders a value for error messages. Scalars appear as their JSON text, so a string keeps its
// quotes, while containers appear only by kind so a large object never floods the message.
std::string describe(const shell::Json& v) {
  switch (v.type()) {
    case shell::Json::value_t::null: return "null";
    case shell::Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case shell::Json::value_t::number_integer:
    case shell::Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case shell::Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case shell::Json::value_t::string: return "string " + v.dump();
    case shell::Json::value_t::array: return "a list";
    case shell::Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

shell::Error wrong_type(const std::string& field, const shell::Json& v, const char* expected) {
  return shell::fail("invalid type for `" + field + "`: " + describe(v) + ", expected " + expected);
}

// The member's text, nothing when it is absent or null.
shell::Result<std::optional<std::string>> optional_string(const shell::Json& obj, const char* key,
                                                          const std::string& field) {
  // A JSON null counts as absent, so `"notes": null` reads the same as leaving the key out.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type(field, *it, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// `where` is the dotted prefix of the entry, for example `platforms.windows-x86_64.`, so messages
// name the full path. Both members are type-checked before either is required, so a url of the
// wrong type is reported ahead of a missing signature.
shell::Result<PlatformEntry> read_entry(const shell::Json& obj, const std::string& where) {
  auto url = optional_string(obj, "url", where + "url");
  if (!url) return url.error();
  auto signature = optional_string(obj, "signature", where + "signature");
  if (!signature) return signature.error();
  if (!url.value()) return shell::fail("missing field `" + where + "url`");
  if (!signature.value()) return shell::fail("missing field `" + where + "signature`");
  // The stored url is what parse_url returns, not the raw text, and a parse failure is passed on
  // unchanged.
  auto parsed = parse_url(*url.value());
  if (!parsed) return parsed.error();
  return PlatformEntry{std::move(parsed.value()), std::move(*signature.value())};
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Fails without reading when fewer than `n` characters remain. Only ASCII digits count, so signs
  // and spaces are refused.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool at(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

shell::Result<Timestamp> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [](const char* what) { return shell::fail(std::string(what)); };
  int y, mo, d, h, mi, sec;
  // Positions are fixed: the date takes 0 to 9, the separator 10 and the time 11 to 18, so
  // `2024-05-01T12:30:00` is exactly 19 characters and parsing continues at 19.
  if (!digits(s, 0, 4, y) || !at(s, 4, '-') || !digits(s, 5, 2, mo) || !at(s, 7, '-') || !digits(s, 8, 2, d)) {
    return bad("expected a date of the form YYYY-MM-DD");
  }
  if (!at(s, 10, 'T') && !at(s, 10, 't')) return bad("expected `T` between the date and the time");
  if (!digits(s, 11, 2, h) || !at(s, 13, ':') || !digits(s, 14, 2, mi) || !at(s, 16, ':') || !digits(s, 17, 2, sec)) {
    return bad("expected a time of the form HH:MM:SS");
  }
  // year_month_day checks the calendar, so 2023-02-29 fails as a bad day while 2024-02-29 passes.
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.month().ok()) return bad("the month is out of range");
  if (!date.ok()) return bad("the day is out of range for the month");
  if (h > 23) return bad("the hour is out of range");
  if (mi > 59) return bad("the minute is out of range");
  // A leap second (60) is accepted only in the last minute of an hour, and it carries into the
  // next minute when the parts are added below.
  if (sec > 60 || (sec == 60 && mi != 59)) return bad("the second is out of range");

  std::size_t pos = 19;
  microseconds fraction{0};
  if (at(s, pos, '.')) {
    std::size_t start = ++pos;
    long long micros = 0;
    // Reads every digit but keeps only the first six, so `.1234567` yields 123456 microseconds.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start < 6) micros = micros * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad("expected digits after the decimal point");
    // Pads a short fraction to microseconds: `.5` reads 5, then five multiplications by 10 give
    // 500000.
    for (std::size_t n = pos - start; n < 6; ++n) micros *= 10;
    fraction = microseconds{micros};
  }

  minutes offset{0};
  if (at(s, pos, 'Z') || at(s, pos, 'z')) {
    ++pos;
  } else if (at(s, pos, '+') || at(s, pos, '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || !at(s, pos + 3, ':') || !digits(s, pos + 4, 2, om)) {
      return bad("expected an offset of the form +HH:MM");
    }
    if (oh > 23 || om > 59) return bad("the offset is out of range");
    offset = minutes{oh * 60 + om};
    // The sign applies to hours and minutes together, so `-05:30` becomes minus 330 minutes.
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad("expected `Z` or an offset after the time");
  }
  if (pos != s.size()) return bad("unexpected text after the offset");

  // Subtracting the offset gives UTC: `12:30:00+02:00` becomes 10:30:00, and `-05:00` adds five
  // hours.
  return Timestamp{sys_days{date}} + hours{h} + minutes{mi} + seconds{sec} + fraction - offset;
}

shell::Result<ReleaseManifest> ReleaseManifest::from_json(const shell::Json& json) {
  if (!json.is_object()) return wrong_type("release manifest", json, "an object");
  ReleaseManifest m;

  // The version comes from `version`, or from `name` when `version` is absent. The error names
  // whichever key was found.
  auto version = json.find("version");
  if (version == json.end()) version = json.find("name");
  if (version == json.end()) return shell::fail("missing field `version`");
  if (!version->is_string()) return wrong_type(version.key(), *version, "a string");
  std::string_view text = version->get_ref<const std::string&>();
  // Drops every leading `v`, so `v1.2.0` and `vv1.2.0` both parse as 1.2.0. A text made only of
  // `v`s becomes empty, and Version::parse rejects it.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  auto parsed = Version::parse(text);
  if (!parsed) return parsed.error();
  m.version = std::move(parsed.value());

  auto notes = optional_string(json, "notes", "notes");
  if (!notes) return notes.error();
  m.notes = std::move(notes.value());

  auto pub_date = optional_string(json, "pub_date", "pub_date");
  if (!pub_date) return pub_date.error();
  if (pub_date.value()) {
    auto when = parse_rfc3339(*pub_date.value());
    if (!when) return shell::fail("invalid value for `pub_date`: " + when.error().message);
    m.pub_date = when.value();
  }

  // The top-level url and signature are read even when `platforms` exists, so a wrong type fails
  // either form.
  auto url = optional_string(json, "url", "url");
  if (!url) return url.error();
  auto signature = optional_string(json, "signature", "signature");
  if (!signature) return signature.error();

  auto platforms = json.find("platforms");
  if (platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return wrong_type("platforms", *platforms, "an object");
    // An empty `platforms` object still counts as present. entry_for then finds no match and does
    // not fall back to a top-level pair.
    m.platforms.emplace();
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      const std::string where = "platforms." + it.key() + ".";
      // The path drops its trailing dot, so the message names `platforms.<key>` itself.
      if (!it->is_object()) return wrong_type(where.substr(0, where.size() - 1), *it, "an object");
      auto entry = read_entry(*it, where);
      if (!entry) return entry.error();
      m.platforms->emplace(it.key(), std::move(entry.value()));
    }
    // When platforms are present, a top-level url is only checked and then discarded, and the
    // top-level signature is not required.
    if (url.value()) {
      if (auto checked = parse_url(*url.value()); !checked) return checked.error();
    }
  } else {
    if (!url.value()) return shell::fail("the `url` field was not set on the updater response");
    if (!signature.value()) return shell::fail("the `signature` field was not set on the updater response");
    auto checked = parse_url(*url.value());
    if (!checked) return checked.error();
    m.everywhere = PlatformEntry{std::move(checked.value()), std::move(*signature.value())};
  }

  // The whole document is kept so callers can read fields this struct does not model.
  m.raw = json;
  return m;
}

// Without `platforms`, the first pass returns the top-level entry whatever the key is. With
// `platforms`, keys are tried in order and the first one present wins. An empty key list skips the
// loop and fails.
shell::Result<PlatformEntry> ReleaseManifest::entry_for(const std::vector<std::string>& keys) const {
  for (const auto& key : keys) {
    if (!platforms) {
      if (everywhere) return *everywhere;
      break;
    }
    if (auto it = platforms->find(key); it != platforms->end()) return it->second;
  }
  std::string list;
  // Builds the quoted list for the message; keys {a, b} give `"a", "b"`.
  for (const auto& key : keys) list += (list.empty() ? "\"" : ", \"") + key + "\"";
  return shell::fail("None of the fallback platforms `[" + list + "]` were found in the response `platforms` object");
}

}  // namespace shell::updater
