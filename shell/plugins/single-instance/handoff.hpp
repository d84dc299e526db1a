#pragma once
// What one start of the program hands to the running one: the names both agree on and the
// copy-data message with the working directory and the command line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/os_instance.hpp"

namespace shell::plugins::handoff {

inline constexpr std::uint32_t kTag = 1542;
inline constexpr char kSeparator = '|';

// The identifier followed by "-sim", "-sic" and "-siw".
os::InstanceNames names_for(std::string_view identifier);

// `cwd`, the separator, the arguments joined with the separator, then one NUL byte. Nothing is
// escaped: a separator inside a piece splits it at the receiver.
std::vector<std::uint8_t> encode(std::string_view cwd, const std::vector<std::string>& args);

struct Received {
  std::vector<std::string> args;
  std::string cwd;
};

// A hand-off from the bytes of a message with `tag`; nothing for any other tag. Reads up to the
// first NUL, decodes UTF-8 with U+FFFD for ill-formed sequences and splits at every separator:
// the first piece is the directory, the rest are the arguments.
std::optional<Received> decode(std::uint32_t tag, std::span<const std::uint8_t> data);

// The current directory as it is sent: empty when it cannot be read or is not valid UTF-8.
std::string current_dir_text();

}  // namespace shell::plugins::handoff
