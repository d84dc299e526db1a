/*
 * Checks a minisign signature over a block of bytes with libsodium. verify_signature decodes the
 * base64-wrapped key file and signature file and splits each into lines. parse_public_key and
 * parse_signature then copy the fixed-size binary lines into structs. Algorithm tags and key ids
 * are checked before any cryptography. Next the data signature is verified, either directly or
 * over a BLAKE2b hash, and last the global signature that binds the trusted comment.
 */
#include "shell/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "shell/core/utf8.hpp"
#include "shell/plugins/updater/base64.hpp"

namespace shell::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The key id sits right after the two-byte algorithm tag, in both the key line and the signature
// line.
constexpr std::size_t kKeyIdSize = 8;

Error malformed() { return fail("Invalid encoding in minisign data"); }

// The fields follow the order of the decoded bytes: algorithm tag, key id, then the key.
struct PublicKey {
  std::array<std::uint8_t, 2> algorithm;
  std::array<std::uint8_t, kKeyIdSize> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

// The first three fields follow the decoded signature line in order. The last two come from the
// third and fourth lines of the file.
struct Signature {
  std::array<std::uint8_t, 2> algorithm;
  std::array<std::uint8_t, kKeyIdSize> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

// The file's lines, LF or CRLF ended; the last line end is optional.
std::vector<std::string_view> split_lines(std::string_view text) {
  // A final line end adds no empty line, so `a\r\nb\r\n` gives two lines. Blank lines in the
  // middle are kept, and they then fail the exact line counts below.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes one of the two outer base64 texts into the text of a minisign file.
Result<std::string> decode_file(std::string_view base64) {
  // The outer base64 wraps the whole file text. Lines inside that text are base64 again and are
  // decoded separately by decode_line.
  auto bytes = base64_decode(base64);
  if (!bytes) return bytes.error();
  if (!is_utf8(*bytes)) {
    return fail("The base64 text \"" + std::string(base64) +
                "\" cannot be decoded into UTF-8 text. Please provide a valid base64 string holding the "
                "contents of the \".sig\" file made by the shell's packaging tool.");
  }
  return std::string(bytes->begin(), bytes->end());
}

// Decodes a base64 line of a minisign file that must hold exactly `size` bytes.
bool decode_line(std::string_view line, std::span<std::uint8_t> out) {
  auto bytes = base64_decode(line);
  // A size mismatch fails just like bad base64, so a truncated line is refused before anything is
  // copied.
  if (!bytes || bytes->size() != out.size()) return false;
  std::memcpy(out.data(), bytes->data(), out.size());
  return true;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // A key file is exactly an untrusted comment and one base64 line. The comment's text is ignored.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return malformed();
  std::array<std::uint8_t, 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES> raw;
  if (!decode_line(lines[1], raw)) return malformed();
  PublicKey key;
  std::memcpy(key.algorithm.data(), raw.data(), 2);
  std::memcpy(key.key_id.data(), raw.data() + 2, kKeyIdSize);
  std::memcpy(key.key.data(), raw.data() + 2 + kKeyIdSize, key.key.size());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  // A signature file has four lines: the untrusted comment, the signature, the trusted comment and
  // the global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return malformed();
  }
  std::array<std::uint8_t, 2 + kKeyIdSize + crypto_sign_BYTES> raw;
  Signature sig;
  if (!decode_line(lines[1], raw) || !decode_line(lines[3], sig.global_signature)) return malformed();
  std::memcpy(sig.algorithm.data(), raw.data(), 2);
  std::memcpy(sig.key_id.data(), raw.data() + 2, kKeyIdSize);
  std::memcpy(sig.signature.data(), raw.data() + 2 + kKeyIdSize, sig.signature.size());
  // Everything after the prefix is kept, spaces included, because the global signature covers
  // those exact bytes.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  return sig;
}

// Compares only the first two bytes of the tag with the first two characters of `name`.
bool is_tag(const std::array<std::uint8_t, 2>& tag, const char (&name)[3]) {
  return tag[0] == static_cast<std::uint8_t>(name[0]) && tag[1] == static_cast<std::uint8_t>(name[1]);
}

}  // namespace

Status verify_signature(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                        std::string_view signature_base64) {
  // sodium_init returns a negative value only when libsodium cannot start, so a repeated call does
  // not fail here.
  if (sodium_init() < 0) return fail("The signature verification failed");

  auto key_text = decode_file(pubkey_base64);
  if (!key_text) return key_text.error();
  auto key = parse_public_key(*key_text);
  if (!key) return key.error();

  auto sig_text = decode_file(signature_base64);
  if (!sig_text) return sig_text.error();
  auto sig = parse_signature(*sig_text);
  if (!sig) return sig.error();

  if (!is_tag(key->algorithm, "Ed")) return fail("Unexpected signature algorithm");
  // `ED` marks a signature made over the BLAKE2b hash of the data. `Ed` marks one made over the
  // data itself.
  const bool prehashed = is_tag(sig->algorithm, "ED");
  if (!prehashed && !is_tag(sig->algorithm, "Ed")) {
    return fail("This signature algorithm is not supported by this implementation");
  }
  // A mismatched key id gets its own message, so a wrong key is reported more clearly than a
  // failed verification would be.
  if (sig->key_id != key->key_id) return fail("The signature was created with a different key than the one provided");

  int verified;
  if (prehashed) {
    // Uses unkeyed BLAKE2b at its largest digest size, the hash that prehashed signatures are made
    // over.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, data.data(), data.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    verified = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data());
  }
  if (verified != 0) return fail("The signature verification failed");

  // The global signature covers the data's signature followed by the trusted comment.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  // Because this check runs after the data signature, an altered trusted comment fails here even
  // when the data signature passed.
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()) != 0) {
    return fail("The signature verification failed");
  }
  return {};
}

}  // namespace shell::updater
