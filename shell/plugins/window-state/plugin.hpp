#pragma once
// Saves each window's geometry and state at exit and restores it when the window is created.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/backend.hpp"
#include "shell/core/plugin.hpp"

namespace shell::plugins {

enum StateFlags : unsigned {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
  kAllState = 63,
};

struct WindowStateOptions {
  unsigned flags = kAllState;
  std::string filename = ".window-state.json";
};

std::unique_ptr<Plugin> window_state(WindowStateOptions options = {});

// One window's saved state. "width" and "height" are the inner size, "x" and "y" the outer
// position, all in physical pixels.
struct WindowEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowEntry&) const = default;
};

// By window label.
using WindowStates = std::map<std::string, WindowEntry, std::less<>>;

// The state file's content; nothing unless every entry is complete and well typed. Entries that
// hold only default values are left out.
std::optional<WindowStates> parse_window_states(std::string_view text);
// The state file's text: pretty-printed with two spaces per level, members in their fixed order.
std::string format_window_states(const WindowStates& states);

// Applies `entry` to a new window, as far as `flags` allow.
void restore_window(NativeWindow& window, const WindowEntry& entry, unsigned flags);
// `entry` brought up to date from the live window.
WindowEntry refresh_entry(WindowEntry entry, const NativeWindow& window, unsigned flags);

}  // namespace shell::plugins
