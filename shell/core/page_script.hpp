#pragma once
// A script placed at document start in the main frame of a page, tagged with its owner.
#include <string_view>

namespace shell {

// The owner tag of the shell's own script, the one that carries the invoke key.
inline constexpr std::string_view kShellScript = "core";

struct PageScript {
  std::string_view owner;  // kShellScript, or the name of the plugin whose script it is
  std::string_view source;
  bool operator==(const PageScript&) const = default;
};

}  // namespace shell
