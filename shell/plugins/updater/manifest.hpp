#pragma once
// The release manifest that the update endpoint serves, and the choice of its platform entry.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/json.hpp"
#include "shell/core/result.hpp"
#include "shell/plugins/updater/semver.hpp"

namespace shell::updater {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// An RFC 3339 date and time ("2024-05-01T12:30:00.5+02:00"), as a UTC time point.
// Digits of the fraction beyond microseconds are dropped.
shell::Result<Timestamp> parse_rfc3339(std::string_view text);

struct PlatformEntry {
  std::string url;  // absolute, normalised
  std::string signature;
};

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> everywhere;  // top-level url and signature, read when platforms is absent
  shell::Json raw;

  static shell::Result<ReleaseManifest> from_json(const shell::Json& json);

  // The entry for the first key that has one; without platforms the top-level
  // url and signature serve the first key.
  shell::Result<PlatformEntry> entry_for(const std::vector<std::string>& keys) const;
};

}  // namespace shell::updater
