#pragma once
// Keeps one instance per user session: a later start hands its arguments and working directory
// to the running instance, waits until it has taken them and ends with exit code 0 while the
// plugins initialise. A running instance that cannot be reached lets the start run on its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/plugin.hpp"

namespace shell::plugins {

// Called on the running instance's loop thread with a later start's arguments and directory.
using SecondInstanceCallback = std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback on_second_instance);

}  // namespace shell::plugins
