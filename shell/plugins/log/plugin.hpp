#pragma once
// Logging from the page: the owner of the page's `log` interface. Its command `log` is not built;
// the grant refuses the page's calls before they reach the plugin.
#include <memory>

#include "shell/core/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> log();

}  // namespace shell::plugins
