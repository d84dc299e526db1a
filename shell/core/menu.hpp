#pragma once
// Menus and their items. They are plain descriptions until a tray or a window shows them.
#include <optional>
#include <string>
#include <vector>

#include "shell/core/result.hpp"

namespace shell {

class App;

struct MenuItem {
  enum class Kind { Normal, Check, Separator, Submenu };
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
  Kind kind = Kind::Normal;
  bool checked = false;         // Check
  std::vector<MenuItem> items;  // Submenu

  static Result<MenuItem> with_id(const App& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator);
};

struct Menu {
  std::vector<MenuItem> items;

  static Result<Menu> with_items(const App& app, std::vector<MenuItem> items);
};

}  // namespace shell
