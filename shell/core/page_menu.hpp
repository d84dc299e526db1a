#pragma once
// Menus and menu items that the page builds and refers to by resource id. Loop thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/image.hpp"
#include "shell/core/menu.hpp"

namespace shell {

struct PageMenuItem {
  enum class Kind { Menu, Submenu, Normal, Check, Icon, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;                              // Check
  std::optional<std::string> accelerator;            // Normal, Check, Icon
  std::optional<Image> icon;                         // Icon
  std::vector<std::shared_ptr<PageMenuItem>> items;  // Menu, Submenu
};

// The native description of a Menu or Submenu.
Menu to_menu(const PageMenuItem& menu);

}  // namespace shell
