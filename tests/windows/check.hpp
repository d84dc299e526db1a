#pragma once
// A few checks for the Windows test programs: each prints its outcome, main returns failures().
#include <cstdio>
#include <string>

namespace wintest {

inline int& failure_count() {
  static int count = 0;
  return count;
}

inline void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failure_count();
}

inline int failures() { return failure_count() == 0 ? 0 : 1; }

}  // namespace wintest
