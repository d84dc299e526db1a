#pragma once
// Keeps one instance per user: a second start hands its arguments and working directory to the
// running instance and ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/plugin.hpp"

namespace shell::plugins {

using SecondInstanceCallback = std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback on_second_instance);

}  // namespace shell::plugins
