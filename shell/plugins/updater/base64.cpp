/*
 * Strict base64 decoding: a table built at compile time gives each byte its 6-bit value or -1,
 * base64_decode checks symbols, length and padding before producing any output, and the helpers
 * turn a failing offset into error text.
 */
#include "shell/plugins/updater/base64.hpp"

#include <array>
#include <cstdio>
#include <span>
#include <string>

#include "shell/core/utf8.hpp"

namespace shell::updater {
namespace {

constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::string describe_symbol(std::string_view text, std::size_t offset) {
  const auto c = static_cast<unsigned char>(text[offset]);
  // Space and control bytes fall through to the code-point form, so a space shows as "U+0020".
  if (c > 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  const std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()) + offset,
                                           text.size() - offset);
  const CodePoint cp = next_code_point(rest);
  char buf[16];
  if (cp.valid) {
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp.value));
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(c));
  }
  return buf;
}

Error symbol_error(const char* what, std::string_view text, std::size_t offset) {
  return fail(std::string(what) + describe_symbol(text, offset) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  for (std::size_t i = 0; i < data_len; ++i) {
    if (value_of(text[i]) < 0) return symbol_error("Invalid symbol ", text, i);
  }
  if (text.size() % 4 != 0) return fail("Invalid input length: " + std::to_string(text.size()));
  if (text.size() - data_len > 2) return fail("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(data_len * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  // Each symbol adds 6 bits and one byte is emitted once 8 are held, so acc stays below 14 bits.
  // Example "TWF=": values 19 and 22 emit 77 and leave 6, then F (5) makes 389, emits 97 and
  // leaves 1, so the last-symbol error names offset 2.
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(value_of(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return symbol_error("Invalid last symbol ", text, data_len - 1);
  return out;
}

}  // namespace shell::updater
