#pragma once
// Desktop notifications. Each operating system implements this in its own folder
// (shell/linux/os_notify.cpp). It may block briefly: call it off the event loop.
#include <string>

#include "shell/core/result.hpp"

namespace shell::os {

struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name, a file path or a file URI; empty for none
  bool silent = false;
};

// Shows `notification` on behalf of the application `app_name`. Safe to call from any thread.
Status notify(const std::string& app_name, const Notification& notification);

}  // namespace shell::os
