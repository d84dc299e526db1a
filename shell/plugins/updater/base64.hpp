#pragma once
// Strict decoding of standard base64 (alphabet A-Z a-z 0-9 + /, padding required).
#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"

namespace shell::updater {

// Errors, checked in this order:
//   "Invalid symbol <c>, offset <i>."      the first character outside the alphabet; "=" counts
//                                          only in the run of "=" that ends the text
//   "Invalid input length: <n>"            the text's length in bytes is not a multiple of 4
//   "Invalid padding"                      more than two "=" at the end
//   "Invalid last symbol <c>, offset <i>." the last symbol before the padding has bits set
//                                          that encode no byte
// Offsets count bytes from 0. <c> is the character itself when it is printable ASCII,
// otherwise U+XXXX for a UTF-8 character (starting at the offset) or 0xNN for a stray byte.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace shell::updater
