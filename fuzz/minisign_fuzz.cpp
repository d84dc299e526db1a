// libFuzzer target: minisign verification of an update, and the strict base64 it reads.
//
// Input, by its first byte:
//   even: "<key base64>\n<signature base64>\n<data>", verified as given;
//   odd:  a flags byte, then "<data>\0<trusted comment>\0<untrusted comment>\0", then edits of 4
//         bytes each. The target signs the data with a key pair it makes at start, writes the
//         key and signature files, applies the edits and verifies.
// Either way the verifier's answer is checked against a plain reading of the file forms here,
// every error text included, and against libsodium itself; each line of the input is also
// decoded as base64.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/updater/base64.hpp"
#include "shell/plugins/updater/minisign.hpp"

#include "fuzz/check.hpp"

namespace {

using shell::updater::base64_decode;
using shell::updater::verify_signature;

using fuzz::check;

// Views the bytes without copying; the view is valid only while the vector lives and is unchanged.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- A plain reading of the texts, to compare the verifier with.

// The length of the well-formed UTF-8 sequence at `i`, 0 when there is none; its code point in `cp`.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall through to the final else and are rejected.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return cp = c, 1;
  std::size_t n;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  // The mask 0x7F >> n keeps the lead byte's payload: 5 bits for n=2, 4 for n=3, 3 for n=4. For
  // example, 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong 3- and 4-byte forms, values above U+10FFFF and UTF-16 surrogates. Overlong
  // 2-byte forms are already excluded by the 0xC2 lower bound.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = utf8_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The standard alphabet only, so '-', '_' and '=' give -1.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Printable ASCII other than space is shown as itself, and a well-formed UTF-8 sequence as U+ and
// its code point. Any other byte is shown in hex. For example, a space gives "0x20" and "é" gives
// "U+00E9".
std::string symbol(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  char buf[16];
  char32_t cp;
  if (c > 0x20 && c < 0x7F) {
    buf[0] = char(c), buf[1] = 0;
  } else if (utf8_at(s, i, cp) > 0) {
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(cp));
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X", unsigned(c));
  }
  return buf;
}

// The documented error of a base64 text, empty when it is valid.
std::string b64_error(std::string_view s) {
  // Only the trailing '=' run counts as padding, so a '=' earlier in the text is reported as an
  // invalid symbol. The order of checks decides which error wins: for example, "AB=C" gives
  // "Invalid symbol =, offset 2." even though its length is fine.
  std::size_t data = s.size();
  while (data > 0 && s[data - 1] == '=') --data;
  for (std::size_t i = 0; i < data; ++i)
    if (b64_value(s[i]) < 0) return "Invalid symbol " + symbol(s, i) + ", offset " + std::to_string(i) + ".";
  if (s.size() % 4 != 0) return "Invalid input length: " + std::to_string(s.size());
  if (s.size() - data > 2) return "Invalid padding";
  // Two leftover symbols carry 12 bits for one byte, leaving 4 unused; three carry 18 bits for two
  // bytes, leaving 2. These unused bits must be zero: "QQ==" passes, but "QR==" fails because 'R'
  // is 17, whose low bit is set.
  const int unused_bits = data % 4 == 2 ? 4 : data % 4 == 3 ? 2 : 0;
  if (unused_bits && (b64_value(s[data - 1]) & ((1 << unused_bits) - 1)) != 0)
    return "Invalid last symbol " + symbol(s, data - 1) + ", offset " + std::to_string(data - 1) + ".";
  return {};
}

std::string b64_encode(std::string_view bytes) {
  // The encoded length includes the NUL that sodium_bin2base64 writes, so pop_back removes it.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// libsodium's decoding of a text that b64_error accepts.
std::string b64_decode(std::string_view s) {
  // s.size() bytes is always enough, since the decoded length is at most three quarters of the
  // text length.
  std::string out(s.size(), '\0');
  std::size_t len = 0;
  const std::string text(s);
  // Callers only pass texts that b64_error accepts, so a failure here means the documented rules
  // accept more than libsodium does.
  check(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0,
        "libsodium decodes what the documented rules accept");
  out.resize(len);
  return out;
}

void check_base64(std::string_view text) {
  // Three readings must agree: the shell's decoder, the documented rules and libsodium. An
  // accepted text must also be the one canonical encoding of its bytes.
  auto decoded = base64_decode(text);
  const std::string expected = b64_error(text);
  if (!decoded) {
    check(!expected.empty(), "only an invalid base64 text is refused");
    check(decoded.error().message == expected, "a refused base64 text gets its documented error");
    return;
  }
  check(expected.empty(), "an invalid base64 text is refused");
  check(as_text(*decoded) == b64_decode(text), "base64 decodes to libsodium's bytes");
  check(b64_encode(as_text(*decoded)) == text, "an accepted base64 text is the encoding of its bytes");
}

// A minisign file's lines, LF or CRLF ended, the last line end optional.
std::vector<std::string> file_lines(std::string_view text) {
  // Only '\n' ends a line, and one '\r' before it is dropped. A final line without '\n' is kept if
  // it is non-empty, so "a\n" and "a" both give one line, but empty lines in the middle are kept.
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The verifier's error texts must match these exactly.
constexpr std::string_view kMalformed = "Invalid encoding in minisign data";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// One base64 line of a minisign file holding exactly `size` bytes.
std::optional<std::string> binary_line(const std::string& line, std::size_t size) {
  // The line must be valid base64 by the documented rules and decode to exactly `size` bytes;
  // otherwise nothing is returned.
  if (!b64_error(line).empty()) return std::nullopt;
  std::string bytes = b64_decode(line);
  if (bytes.size() != size) return std::nullopt;
  return bytes;
}

struct Reading {
  // The field comments list the byte layout of each decoded field.
  std::string error;      // empty when only the signatures are left to check
  std::string key;        // "Ed", key id, public key
  std::string signature;  // algorithm, key id, signature
  std::string trusted_comment;
  std::string global_signature;
};

// The outer base64 text of a minisign file, as the file's text or the verifier's error.
std::optional<std::string> outer_file(std::string_view base64, std::string& error) {
  // The outer text is base64 of the whole file. It must decode, and the result must be UTF-8,
  // before any line is looked at.
  if (error = b64_error(base64); !error.empty()) return std::nullopt;
  std::string text = b64_decode(base64);
  if (!utf8(text)) {
    error = "The base64 text \"" + std::string(base64) +
            "\" cannot be decoded into UTF-8 text. Please provide a valid base64 string holding the contents of the "
            "\".sig\" file made by the shell's packaging tool.";
    return std::nullopt;
  }
  return text;
}

// The order of checks fixes which error is reported. Both file forms are checked first, then the
// key's algorithm, the signature's algorithm and the key id. A malformed signature file therefore
// outranks a wrong key algorithm.
Reading read_files(std::string_view key_base64, std::string_view sig_base64) {
  Reading r;
  auto key_text = outer_file(key_base64, r.error);
  if (!key_text) return r;
  const auto key_lines = file_lines(*key_text);
  std::optional<std::string> key;
  // A key file must have exactly two lines. The second decodes to 42 bytes: "Ed", an 8-byte key id
  // and a 32-byte public key. Any extra line, even an empty one, makes the file malformed.
  if (key_lines.size() == 2 && key_lines[0].starts_with(kUntrusted)) key = binary_line(key_lines[1], 42);
  if (!key) return r.error = kMalformed, r;
  r.key = *key;

  auto sig_text = outer_file(sig_base64, r.error);
  if (!sig_text) return r;
  const auto sig_lines = file_lines(*sig_text);
  std::optional<std::string> sig, global;
  if (sig_lines.size() == 4 && sig_lines[0].starts_with(kUntrusted) && sig_lines[2].starts_with(kTrusted)) {
    sig = binary_line(sig_lines[1], 74);
    global = binary_line(sig_lines[3], 64);
  }
  if (!sig || !global) return r.error = kMalformed, r;
  r.signature = *sig;
  r.global_signature = *global;
  // The trusted comment is the rest of its line after the prefix, without the line end.
  r.trusted_comment = sig_lines[2].substr(kTrusted.size());

  if (!r.key.starts_with("Ed")) return r.error = "Unexpected signature algorithm", r;
  // "ED" means the data was signed through its BLAKE2b hash, and "Ed" means the data itself was
  // signed.
  if (!r.signature.starts_with("ED") && !r.signature.starts_with("Ed"))
    return r.error = "This signature algorithm is not supported by this implementation", r;
  // Bytes 2 to 9 are the key id in both the key and the signature.
  if (r.signature.substr(2, 8) != r.key.substr(2, 8))
    return r.error = "The signature was created with a different key than the one provided", r;
  return r;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// libsodium's own verdict on a reading without errors.
bool sodium_verifies(const Reading& r, std::string_view data) {
  // Offset 10 skips the 2 algorithm bytes and the 8 id bytes.
  const unsigned char* pk = bytes(r.key) + 10;
  const unsigned char* sig = bytes(r.signature) + 10;
  int ok;
  if (r.signature.starts_with("ED")) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig, hash, sizeof hash, pk);
  } else {
    ok = crypto_sign_verify_detached(sig, bytes(data), data.size(), pk);
  }
  // The global signature covers the raw 64-byte signature followed by the trusted comment, so
  // changing either one breaks it.
  const std::string global = r.signature.substr(10) + r.trusted_comment;
  return ok == 0 && crypto_sign_verify_detached(bytes(r.global_signature), bytes(global), global.size(), pk) == 0;
}

// Verifies and compares with the plain reading; returns whether the verifier accepted.
bool verify_and_compare(std::string_view data, std::string_view key_base64, std::string_view sig_base64) {
  // The verifier's answer is computed on its own first; the plain reading is done separately and
  // compared with it.
  const auto status = verify_signature(std::span(bytes(data), data.size()), key_base64, sig_base64);
  const Reading r = read_files(key_base64, sig_base64);
  if (!r.error.empty()) {
    check(!status.ok(), "a malformed key or signature never verifies");
    check(status.error().message == r.error, "a malformed key or signature gets its documented error");
    return false;
  }
  const bool genuine = sodium_verifies(r, data);
  check(status.ok() == genuine, "the verdict is libsodium's");
  // Once the files read without errors, every failed check must give this one message.
  if (!status.ok()) check(status.error().message == "The signature verification failed", "a bad signature's text");
  return status.ok();
}

// ---- The key pair of this run, and signatures made with it.

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];
};

// The key pair and a random key id are made once, on the first call, after sodium_init. Every
// input in the run then shares them.
const Keys& keys() {
  static const Keys k = [] {
    check(sodium_init() >= 0, "libsodium starts");
    Keys k;
    crypto_sign_keypair(k.pk, k.sk);
    randombytes_buf(k.id, sizeof k.id);
    return k;
  }();
  return k;
}

// Returns the 64-byte detached Ed25519 signature made with the run's secret key.
std::string sign(std::string_view message) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, bytes(message), message.size(), keys().sk);
  return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

struct Files {
  std::string data, key_file, sig_file;
  std::string signature;  // algorithm, key id, signature
  std::string trusted_comment;
};

// Only these five bits of the flags byte are tested; the other bits are ignored.
enum Flags : unsigned {
  kPrehashed = 1,
  kCrlf = 2,
  kKeyWithoutLastEnd = 4,
  kSigWithoutLastEnd = 8,
  kOtherKeyId = 16,
};

Files make_files(unsigned flags, std::string data, std::string trusted, const std::string& untrusted) {
  const Keys& k = keys();
  const char* end = flags & kCrlf ? "\r\n" : "\n";
  std::string id(reinterpret_cast<const char*>(k.id), 8);
  const std::string pk(reinterpret_cast<const char*>(k.pk), sizeof k.pk);
  Files f;
  f.key_file = std::string(kUntrusted) + untrusted + end + b64_encode("Ed" + id + pk) + end;
  // Removes only the final line end, one or two bytes depending on kCrlf.
  if (flags & kKeyWithoutLastEnd) f.key_file.resize(f.key_file.size() - std::string_view(end).size());

  std::string message = data;
  if (flags & kPrehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  }
  const std::string sig = sign(message);
  // The id is flipped after signing, so the signature stays genuine but names another key.
  // read_files then reports the different-key error.
  if (flags & kOtherKeyId) id[0] = char(id[0] ^ 1);
  f.signature = std::string(flags & kPrehashed ? "ED" : "Ed") + id + sig;
  f.sig_file = std::string(kUntrusted) + untrusted + end + b64_encode(f.signature) + end + std::string(kTrusted) +
               trusted + end + b64_encode(sign(sig + trusted)) + end;
  if (flags & kSigWithoutLastEnd) f.sig_file.resize(f.sig_file.size() - std::string_view(end).size());
  f.data = std::move(data);
  f.trusted_comment = std::move(trusted);
  return f;
}

// Takes the text up to the next NUL and consumes the NUL too. Without a NUL it takes the rest, so
// later fields come out empty.
std::string_view take_until_nul(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  std::string_view out = rest.substr(0, nul);
  rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  return out;
}

// op 1 inserts at pos mod (size+1), so it can also insert at the end. An empty text always gets an
// insert, since erasing or replacing needs a byte. For example, replacing with 'x' at pos 4 in
// "abc" gives "axc".
void edit(std::string& text, unsigned op, std::size_t pos, char value) {
  if (op == 1 || text.empty()) {
    text.insert(text.begin() + std::ptrdiff_t(pos % (text.size() + 1)), value);
  } else if (op == 2) {
    text.erase(pos % text.size(), 1);
  } else {
    text[pos % text.size()] = value;
  }
}

void run_made(std::string_view rest) {
  if (rest.empty()) return;
  // The flags are the byte right after the first input byte, which chose this path.
  const unsigned flags = static_cast<unsigned char>(rest[0]);
  rest.remove_prefix(1);
  const std::string data(take_until_nul(rest));
  const std::string trusted(take_until_nul(rest));
  const std::string untrusted(take_until_nul(rest));
  Files f = make_files(flags, data, trusted, untrusted);
  std::string key_file = f.key_file, sig_file = f.sig_file;
  std::string key_base64, sig_base64;
  bool edited = false;
  // Edits: which text and how (one byte), position (two bytes), the byte to write or insert.
  std::vector<std::array<unsigned char, 4>> edits;
  // At most 64 edits are read; leftover bytes short of a full 4 are ignored.
  for (; rest.size() >= 4 && edits.size() < 64; rest.remove_prefix(4))
    edits.push_back({static_cast<unsigned char>(rest[0]), static_cast<unsigned char>(rest[1]),
                     static_cast<unsigned char>(rest[2]), static_cast<unsigned char>(rest[3])});
  // The files' texts first, then their base64 and the data.
  for (int stage = 0; stage < 2; ++stage) {
    // The base64 texts are encoded only after the stage-0 edits, so they hold the already edited
    // files.
    if (stage == 1) key_base64 = b64_encode(key_file), sig_base64 = b64_encode(sig_file);
    for (const auto& e : edits) {
      // The first byte mod 5 picks the text, and bits 3 and up mod 3 pick the operation. For
      // example, 0x0B gives which 1 and op 1: an insert into the signature file.
      const unsigned which = e[0] % 5, op = (e[0] >> 3) % 3;
      if ((which < 2) != (stage == 0)) continue;
      std::string* texts[] = {&key_file, &sig_file, &key_base64, &sig_base64, &f.data};
      // The position is the two bytes read big-endian, from 0 to 65535, and is then reduced modulo
      // the text length.
      edit(*texts[which], op, std::size_t(e[1]) << 8 | e[2], char(e[3]));
      edited = true;
    }
  }

  const bool ok = verify_and_compare(f.data, key_base64, sig_base64);
  // The files are read again so that an accepted result can be compared field by field with what
  // was made.
  const Reading r = read_files(key_base64, sig_base64);
  if (ok) {
    // Nothing that the signature covers has changed.
    check(f.data == data, "changed data never verifies");
    check(r.trusted_comment == f.trusted_comment, "a changed trusted comment never verifies");
    check(r.signature == f.signature, "a changed signature never verifies");
  }
  // A comment with a line break would split the file into extra lines, and invalid UTF-8 fails the
  // outer decoding. So only plain comments can verify without edits.
  const bool plain = trusted.find_first_of("\r\n") == std::string::npos &&
                     untrusted.find_first_of("\r\n") == std::string::npos && utf8(trusted) && utf8(untrusted);
  // edited is set by any edit at all, even one that changes nothing, such as replacing a byte with
  // itself.
  if (!edited && plain && !(flags & kOtherKeyId)) check(ok, "a genuine signature verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // An empty input has no first byte to pick a path.
  if (input.empty()) return 0;

  std::string_view lines = input;
  // Every '\n'-separated line of the input, including the last line without a newline, goes
  // through the base64 checks.
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    check_base64(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  // Any bytes encode to a text that decodes to them.
  auto round = base64_decode(b64_encode(input));
  check(round.ok() && as_text(*round) == input, "encoded bytes decode to themselves");

  // The first byte is used only for its parity, which chooses between made files and files given
  // verbatim.
  std::string_view rest = input.substr(1);
  if (input[0] % 2 == 1) {
    run_made(rest);
  } else {
    const std::size_t first = rest.find('\n');
    if (first == std::string_view::npos) return 0;
    const std::size_t second = rest.find('\n', first + 1);
    if (second == std::string_view::npos) return 0;
    // Both newlines are required, otherwise the input is dropped. The data is everything after the
    // second '\n' and may itself contain newlines.
    verify_and_compare(rest.substr(second + 1), rest.substr(0, first), rest.substr(first + 1, second - first - 1));
  }
  return 0;
}
