#pragma once
// Hands links and files to the system's default handlers.
#include <memory>

#include "shell/core/plugin.hpp"

namespace shell::plugins {

struct OpenerOptions {
  bool open_links_on_click = true;  // the page script sends qualifying link clicks to the system
};

std::unique_ptr<Plugin> opener(OpenerOptions options);

}  // namespace shell::plugins
