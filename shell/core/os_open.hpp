#pragma once
// Handing links and files to the desktop. Each operating system implements these in its own
// folder (shell/linux/os_open.cpp). They may block briefly: call them off the event loop.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/result.hpp"

namespace shell::os {

// Opens `uri` with the system's default handler for its scheme and does not wait for it.
Status open_uri(const std::string& uri);

// Shows the existing `paths` selected in the file manager; without one that can, opens the
// folders that hold them.
Status reveal_in_folder(const std::vector<std::filesystem::path>& paths);

}  // namespace shell::os
