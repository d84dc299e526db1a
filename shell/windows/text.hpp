#pragma once
// UTF-8 texts of the shell to and from the UTF-16 strings of the Windows API.
#include <string>
#include <string_view>

namespace shell::win {

// Ill-formed UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace shell::win
