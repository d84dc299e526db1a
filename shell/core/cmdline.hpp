#pragma once
// Command-line texts in the form Windows programs receive them.
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Splits the argument part of a command line as the Windows C runtime does: blanks and tabs
// separate arguments outside double quotes; `""` inside quotes is one literal quote;
// 2n backslashes before a quote give n backslashes and the quote opens or closes quoting,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> split_windows_command_line(std::string_view text);

}  // namespace shell
