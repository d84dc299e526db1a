#pragma once
// The shell's own command plugins, initialised before the program's.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelbri/version.hpp"
#include "shell/core/plugin.hpp"

namespace shell {

inline constexpr std::string_view kShellVersion = kelbri::kVersion;

// In initialisation order: path, event, window, webview, app, resources, image, menu, tray,
// then the internal message channel.
std::vector<std::unique_ptr<Plugin>> builtin_plugins();

std::unique_ptr<Plugin> path_plugin();
std::unique_ptr<Plugin> event_plugin();
std::unique_ptr<Plugin> window_plugin();
std::unique_ptr<Plugin> webview_plugin();
std::unique_ptr<Plugin> app_plugin();
std::unique_ptr<Plugin> resources_plugin();
std::unique_ptr<Plugin> image_plugin();
std::unique_ptr<Plugin> menu_plugin();
std::unique_ptr<Plugin> tray_plugin();

// Helpers of the command areas.

// A whole number of at least 0.
std::optional<std::uint64_t> count_of(const Json& value);
// A resource id: an unsigned number that fits 32 bits.
std::optional<std::uint32_t> rid_of(const Json& value);

}  // namespace shell
