#include "shell/core/menu.hpp"

namespace shell {

Result<MenuItem> MenuItem::with_id(const App&, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator) {
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<Menu> Menu::with_items(const App&, std::vector<MenuItem> items) { return Menu{std::move(items)}; }

}  // namespace shell
