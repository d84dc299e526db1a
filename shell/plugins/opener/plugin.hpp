#pragma once
// Hands links and files to the system's default handlers.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/plugin.hpp"

namespace shell::plugins {

struct OpenerOptions {
  bool open_links_on_click = true;  // the page script sends qualifying link clicks to the system
};

// The plugin: `open_url` {url, with?} and `reveal_item_in_dir` {paths}. With the option off its
// page script is left out of the pages.
std::unique_ptr<Plugin> opener(OpenerOptions options);

// What `open_url` may open: the URLs that match an allowed {"url": pattern} value of the
// plugin-wide scope and no denied one, opened with the default handler only.
class OpenerScope {
 public:
  OpenerScope() = default;
  explicit OpenerScope(const acl::Scope& scope);

  // The refusal when `url` may not be opened, with `program` if the page named one.
  Status check(std::string_view url, const std::string* program) const;

 private:
  std::vector<acl::Pattern> allowed_;
  std::vector<acl::Pattern> denied_;
};

}  // namespace shell::plugins
