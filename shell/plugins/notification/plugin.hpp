#pragma once
// System notifications for the page.
#include <memory>

#include "shell/core/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> notification();

}  // namespace shell::plugins
