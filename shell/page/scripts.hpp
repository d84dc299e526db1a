#pragma once
// Page-side scripts, embedded at build time from shell/page/core.js (the shell's own) and the
// plugins' page.js files.
#include <span>
#include <string_view>

#include "shell/core/page_script.hpp"

namespace shell::page {

// Every page script of the build, in injection order: the shell's own first (it carries the
// invoke key placeholder), then the plugins' in the order of shell/plugins/CMakeLists.txt.
std::span<const PageScript> scripts();

// The script of `owner`; empty when it has none.
inline std::string_view script(std::string_view owner) {
  for (const PageScript& s : scripts())
    if (s.owner == owner) return s.source;
  return {};
}

}  // namespace shell::page
