#pragma once
// The shell's own command plugins, initialised before the program's.
#include <memory>
#include <vector>

#include "shell/core/plugin.hpp"

namespace shell {

inline constexpr std::string_view kShellVersion = "0.21.0";

// In initialisation order: path, event, window, webview, app, resources, image, menu, tray,
// then the internal message channel.
std::vector<std::unique_ptr<Plugin>> builtin_plugins();

std::unique_ptr<Plugin> path_plugin();
std::unique_ptr<Plugin> webview_plugin();

}  // namespace shell
