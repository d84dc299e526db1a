/*
 * Builds menu descriptions; the app argument is not read, and neither builder can fail, so each
 * always returns a value.
 */
#include "shell/core/menu.hpp"

namespace shell {

Result<MenuItem> MenuItem::with_id(const App&, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator) {
  MenuItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  item.accelerator = std::move(accelerator);
  return item;
}

Result<Menu> Menu::with_items(const App&, std::vector<MenuItem> items) { return Menu{std::move(items)}; }

}  // namespace shell
