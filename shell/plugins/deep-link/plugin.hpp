#pragma once
// Deep links of the URL schemes named in the plugin's settings.
#include <memory>

#include "shell/core/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> deep_link();

}  // namespace shell::plugins
