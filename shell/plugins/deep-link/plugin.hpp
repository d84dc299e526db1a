#pragma once
// Deep links of the URL schemes named in the plugin's settings, {"desktop": {"schemes": [...]}}.
// A first start whose only argument is such a link records it as the current link; the page reads
// it with `get_current`. Each arrival is raised as "deep-link://new-url" with a list of the links.
#include <memory>
#include <string>
#include <vector>

#include "shell/core/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> deep_link();

// Links that reach the running program (for a second start's hand-off): those of a configured
// scheme become the current link and are raised as "deep-link://new-url". False when none of
// them is a deep link or the deep-link plugin is not registered.
bool deep_link_open(const App& app, const std::vector<std::string>& urls);

}  // namespace shell::plugins
