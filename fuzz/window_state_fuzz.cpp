// libFuzzer target: the window-state file as it may be found on disk, left by another version
// or damaged. The input is read as the file; it also describes states to write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "shell/core/json.hpp"
#include "shell/core/utf8.hpp"
#include "shell/plugins/window-state/plugin.hpp"

#include "fuzz/check.hpp"

namespace {

using namespace shell::plugins;

using fuzz::check;

constexpr const char* kMembers[] = {"width",  "height",    "x",       "y",         "prev_x",
                                    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

bool is_u32(const shell::Json& v) {
  return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}
bool is_i32(const shell::Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max());
  return v.is_number_integer() && v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
         v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
}

// Whether a member's value has the member's type.
bool well_typed(int member, const shell::Json& v) {
  if (member < 2) return is_u32(v);
  if (member < 6) return is_i32(v);
  return v.is_boolean();
}

// What a file may hold, as documented: an object of entries, each an object with the ten members
// or an array of the ten values, every value of its member's type.
bool well_formed(const shell::Json& root) {
  if (!root.is_object()) return false;
  for (const auto& [label, value] : root.items()) {
    for (int i = 0; i < 10; ++i) {
      const shell::Json* member = nullptr;
      if (value.is_object()) {
        if (!value.contains(kMembers[i])) return false;
        member = &value[kMembers[i]];
      } else if (value.is_array() && value.size() == 10) {
        member = &value[std::size_t(i)];
      } else {
        return false;
      }
      if (!well_typed(i, *member)) return false;
    }
  }
  return true;
}

// Writes `states`, reads the text back and checks it gives the same states and the same text.
void check_round_trip(const WindowStates& states) {
  const std::string text = format_window_states(states);
  auto again = parse_window_states(text);
  check(again.has_value(), "a written file reads back");
  WindowStates expected = states;
  std::erase_if(expected, [](const auto& entry) { return entry.second == WindowEntry{}; });
  check(*again == expected, "a written file reads back the same states");
  check(format_window_states(*again) == format_window_states(expected), "a read file writes the same text");
}

// Reads states to write from the input's bytes: a label, NUL, then 18 bytes of values.
WindowStates states_from(std::string_view bytes) {
  WindowStates out;
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos || bytes.size() - nul - 1 < 18) break;
    std::string label(bytes.substr(0, nul));
    const auto* v = reinterpret_cast<const unsigned char*>(bytes.data() + nul + 1);
    auto u32 = [&](int at) { return std::uint32_t(v[at]) << 24 | v[at + 1] << 16 | v[at + 2] << 8 | v[at + 3]; };
    WindowEntry e;
    e.width = u32(0);
    e.height = u32(4);
    e.x = std::int32_t(u32(8));
    e.y = std::int32_t(std::int16_t(v[12] << 8 | v[13]));
    e.prev_x = std::int32_t(std::int16_t(v[14] << 8 | v[15]));
    e.prev_y = std::int32_t(std::int8_t(v[16]));
    e.maximized = v[17] & 1, e.visible = v[17] & 2, e.decorated = v[17] & 4, e.fullscreen = v[17] & 8;
    // Labels are texts of the page or the program: valid UTF-8.
    if (shell::is_utf8(std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size())))
      out[std::move(label)] = e;
    bytes.remove_prefix(nul + 1 + 18);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto states = parse_window_states(input);
  const shell::Json root = shell::Json::parse(input, nullptr, /*allow_exceptions=*/false);
  check(states.has_value() == well_formed(root), "a file is read exactly when it is well formed");
  if (states) {
    for (const auto& [label, entry] : *states) {
      check(entry != WindowEntry{}, "entries of default values are left out");
      check(root.contains(label), "every entry comes from the file");
    }
    check_round_trip(*states);
  }

  check_round_trip(states_from(input));
  return 0;
}
