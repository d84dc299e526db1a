/*
 * Decodes UTF-8 one sequence at a time with next_code_point, which checks each continuation byte
 * against a range that the lead byte can narrow. is_utf8 and to_utf8_lossy both walk the input by
 * the length it reports, so an ill-formed prefix is always consumed as one unit.
 */
#include "shell/core/utf8.hpp"

namespace shell {

CodePoint next_code_point(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0F;
    // Only the second byte is narrowed. 0xE0 needs at least 0xA0, which refuses overlong
    // three-byte forms, and 0xED allows at most 0x9F, which refuses surrogates.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, value = lead & 0x07;
    // 0xF0 needs at least 0x90 against overlong forms; 0xF4 allows at most 0x8F, which keeps the
    // value at or below U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // i is the count of bytes already accepted. For example, E2 82 at the end of the input fails
    // at i == 2 and gives length 2.
    if (i >= bytes.size() || bytes[i] < lo || bytes[i] > hi) return {0, i, false};
    value = (value << 6) | (bytes[i] & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {value, need + 1, true};
}

bool is_utf8(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const CodePoint cp = next_code_point(bytes);
    if (!cp.valid) return false;
    bytes = bytes.subspan(cp.length);
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out;
  out.reserve(text.size());
  while (!bytes.empty()) {
    const CodePoint cp = next_code_point(bytes);
    if (cp.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data()), cp.length);
    } else {
      // One U+FFFD is written per maximal prefix, so E2 82 41 becomes U+FFFD followed by "A".
      out += "\xEF\xBF\xBD";
    }
    bytes = bytes.subspan(cp.length);
  }
  return out;
}

}  // namespace shell
