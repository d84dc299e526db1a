#pragma once
// The notification-area icon of the GTK backend.
#include <functional>
#include <memory>

#include "shell/core/backend.hpp"

namespace shell {

// A StatusNotifierItem with its menu while a StatusNotifierWatcher is on the session bus, an
// XEmbed icon (GtkStatusIcon) otherwise. Loop thread only; the handlers run on the loop thread.
Result<std::unique_ptr<NativeTray>> make_gtk_tray(const TrayConfig& config,
                                                  std::function<void(const MenuEvent&)> on_menu,
                                                  std::function<void(const TrayIconEvent&)> on_icon);

}  // namespace shell
