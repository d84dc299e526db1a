#pragma once
// UTF-8 checks for texts that come from outside.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// The sequence at the start of non-empty `bytes`. A well-formed one gives its code point and
// length; an ill-formed one (overlong, surrogate, beyond U+10FFFF, cut short) gives valid ==
// false and the length of its maximal well-formed prefix (at least 1).
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool valid;
};
CodePoint next_code_point(std::span<const std::uint8_t> bytes);

bool is_utf8(std::span<const std::uint8_t> bytes);

// `text` with every ill-formed sequence replaced by one U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace shell
