#pragma once
// Saves each window's geometry and state at exit and restores it when the window is created.
#include <memory>
#include <string>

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

}  // namespace shell::plugins
