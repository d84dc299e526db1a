#pragma once
#include "kelbri/version.hpp"
#include "shell/core/context.hpp"

namespace kelbri::config {

inline constexpr std::string_view kProductName = "KELBRI";
inline constexpr std::string_view kVersion = ::kelbri::kVersion;
inline constexpr std::string_view kIdentifier = "com.kelbri.app";

// The application context of this program. A failed parse of the compiled-in values panics.
shell::Context build_app_context(shell::Assets assets);

// The 32 x 32 RGBA default window icon.
shell::Image default_window_icon();

// The settings of every plugin, by plugin name.
std::map<std::string, shell::Json, std::less<>> plugin_settings(std::string_view update_endpoint,
                                                                std::string_view update_pubkey);

}  // namespace kelbri::config
