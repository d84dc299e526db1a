#pragma once
// Semantic versions: MAJOR.MINOR.PATCH[-pre][+build].
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace shell::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata

  static shell::Result<Version> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: numbers, then pre-release (below release), then build
// metadata part by part (any build metadata ranks above none).
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace shell::updater
