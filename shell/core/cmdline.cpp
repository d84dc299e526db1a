/*
 * Splits a Windows argument text in one left-to-right pass, counting each run of backslashes and
 * deciding from the character after it whether the run is halved before a quote or kept literal.
 */
#include "shell/core/cmdline.hpp"

namespace shell {

std::vector<std::string> split_windows_command_line(std::string_view text) {
  std::vector<std::string> args;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    while (i < n && blank(text[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      std::size_t slashes = 0;
      while (i < n && text[i] == '\\') ++slashes, ++i;
      // Example: three backslashes then a quote give one backslash and a literal quote, while two
      // give one backslash and open or close quoting.
      if (i < n && text[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(slashes, '\\');
      if (i == n || (!quoted && blank(text[i]))) break;
      arg += text[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace shell
