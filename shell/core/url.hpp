#pragma once
// An absolute URL, parsed and normalised by libcurl's URL API.
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

struct Url {
  std::string text;  // normalised form
  std::string scheme;
  std::string host;
  std::optional<int> port;  // explicit port only
  std::string path;

  static Result<Url> parse(std::string_view text);
  // Resolves `reference` (an absolute URL, or a path like "/") against this URL.
  Result<Url> join(std::string_view reference) const;
  // The port, or the scheme's default (80, 443); -1 when the scheme has none.
  int effective_port() const;
};

}  // namespace shell
