// Keys and signatures are made at test time with the minisign tool, in a temporary folder.
#include "shell/plugins/updater/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/plugins/updater/base64.hpp"

namespace fs = std::filesystem;
using shell::updater::base64_decode;
using shell::updater::verify_signature;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Encodes raw bytes as standard padded base64 with libsodium. verify_signature takes the key and
// the signature as base64 of the whole minisign file text, so every case passes its file text
// through here.
std::string b64(std::string_view bytes) {
  // The encoded length counts a terminating NUL, so the buffer has room for everything
  // sodium_bin2base64 writes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // terminating NUL
  return out;
}

// Turns one base64 line back into its raw bytes through the decoder under test. The result is read
// without checking it, so it is only given lines the minisign tool wrote.
std::string unb64(std::string_view text) {
  auto bytes = base64_decode(text);
  return std::string(bytes->begin(), bytes->end());
}

// Splits on '\n'. getline drops the '\n' but keeps a '\r', and a final line end adds no empty
// entry, so "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Joins the lines with `end` after each one, the last included. So lines_of followed by file_of
// with "\r\n" gives the Windows form of a file that ended in '\n'.
std::string file_of(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + end;
  return out;
}

// The minisign file with line `n` replaced.
std::string with_line(const std::string& file, std::size_t n, const std::string& line) {
  auto lines = lines_of(file);
  // at() throws std::out_of_range when the file has fewer than n + 1 lines.
  lines.at(n) = line;
  return file_of(lines);
}

// For a signature file this drops the global signature line and leaves the other lines as they
// were.
std::string without_last_line(const std::string& file) {
  auto lines = lines_of(file);
  lines.pop_back();
  return file_of(lines);
}

// The minisign file whose binary line `n` starts with `tag` instead of its algorithm tag.
std::string with_tag(const std::string& file, std::size_t n, const char* tag) {
  // Decodes the binary line, swaps its first two bytes for the two-character tag and re-encodes
  // it. The byte count stays the same, so the line is still well formed and only the algorithm
  // check sees a difference.
  std::string raw = unb64(lines_of(file).at(n));
  raw.replace(0, 2, tag);
  return with_line(file, n, b64(raw));
}

// A nonzero exit status fails the test and prints the command that was run.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// One set of keys and signatures serves the whole suite. The static members are filled once before
// the first test and read by every test.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/minisign-test-XXXXXX";
    // mkdtemp replaces the X's in place with a unique name and creates the folder.
    dir_ = mkdtemp(tmpl);
    const std::string d = dir_.string();
    // Fills 100000 bytes with a fixed pattern that is the same on every run; for example byte 1 is
    // 7919 % 251 = 138. The same bytes go to disk for the tool and into package_ for
    // verify_signature.
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
    std::ofstream(dir_ / "pkg", std::ios::binary) << content;
    package_.assign(content.begin(), content.end());
    const std::string quiet = " >/dev/null 2>&1";
    // -W makes keys with no password, so no input is needed. Key b is used only to make sig_b_, a
    // signature by a key other than a.
    run("minisign -G -W -p " + d + "/a.pub -s " + d + "/a.sec" + quiet);
    run("minisign -G -W -p " + d + "/b.pub -s " + d + "/b.sec" + quiet);
    // Uses key a to make a default signature with the trusted comment "version 0.22.0", then (-l)
    // a legacy one. Key b then signs the same package. All tool output is discarded.
    run("minisign -S -s " + d + "/a.sec -m " + d + "/pkg -x " + d + "/a.minisig -t 'version 0.22.0'" + quiet);
    run("minisign -S -l -s " + d + "/a.sec -m " + d + "/pkg -x " + d + "/a-legacy.minisig" + quiet);
    run("minisign -S -s " + d + "/b.sec -m " + d + "/pkg -x " + d + "/b.minisig" + quiet);
    key_a_ = read_text(dir_ / "a.pub");
    sig_a_ = read_text(dir_ / "a.minisig");
    sig_a_legacy_ = read_text(dir_ / "a-legacy.minisig");
    sig_b_ = read_text(dir_ / "b.minisig");
  }
  // Deletes the folder and every key and signature made in it.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static inline fs::path dir_;
  static inline std::vector<std::uint8_t> package_;
  // These are the file texts as read, not base64; each case encodes them itself.
  static inline std::string key_a_, sig_a_, sig_a_legacy_, sig_b_;
};

// Each case gives verify_signature base64 file texts and expects either success or one exact error
// message. The two leading asserts check that the tool made both signature forms the cases rely
// on.
TEST_F(MinisignTest, VerifiesOrRejectsWithItsText) {
  ASSERT_EQ(unb64(lines_of(sig_a_).at(1)).substr(0, 2), "ED") << "the default signature is pre-hashed";
  ASSERT_EQ(unb64(lines_of(sig_a_legacy_).at(1)).substr(0, 2), "Ed");

  // Flips the lowest bit of byte 50000, so the data differs from the signed package by a single
  // bit.
  std::vector<std::uint8_t> flipped = package_;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string key = b64(key_a_);
  const std::string sig = b64(sig_a_);
  // Base64 of a comment line that holds bytes which are not valid UTF-8. The expected message
  // quotes this base64 back.
  const std::string not_utf8 = b64("untrusted comment: \xff\xfe\n");
  const std::string utf8_failure =
      "The base64 text \"" + not_utf8 +
      "\" cannot be decoded into UTF-8 text. Please provide a valid base64 string holding the contents of the "
      "\".sig\" file made by the shell's packaging tool.";
  // '*' at offset 10 is outside the base64 alphabet, so it is the error reported.
  std::string bad_symbol = sig;
  bad_symbol[10] = '*';

  struct Case {
    const char* name;
    // A reference; both package_ and flipped outlive the loop that reads it.
    const std::vector<std::uint8_t>& data;
    std::string key;
    std::string sig;
    std::string expected;  // empty: verifies
  };
  // Each edited file is otherwise valid, so each failure comes from one change. A pre-hashed
  // signature relabelled "Ed" fails as a bad signature, not as an unknown algorithm. "wrong
  // length" drops one symbol from text whose length is a multiple of four.
  const std::vector<Case> cases = {
      {"pre-hashed", package_, key, sig, ""},
      {"legacy", package_, key, b64(sig_a_legacy_), ""},
      {"windows line ends", package_, b64(file_of(lines_of(key_a_), "\r\n")), b64(file_of(lines_of(sig_a_), "\r\n")),
       ""},
      {"legacy, windows line ends", package_, key, b64(file_of(lines_of(sig_a_legacy_), "\r\n")), ""},
      {"no final line end", package_, key, b64(sig_a_.substr(0, sig_a_.size() - 1)), ""},
      {"flipped byte", flipped, key, sig, "The signature verification failed"},
      {"flipped byte, legacy", flipped, key, b64(sig_a_legacy_), "The signature verification failed"},
      {"another key", package_, key, b64(sig_b_),
       "The signature was created with a different key than the one provided"},
      {"changed trusted comment", package_, key, b64(with_line(sig_a_, 2, "trusted comment: version 9.9.9")),
       "The signature verification failed"},
      {"pre-hashed signature tagged legacy", package_, key, b64(with_tag(sig_a_, 1, "Ed")),
       "The signature verification failed"},
      {"unknown signature algorithm", package_, key, b64(with_tag(sig_a_, 1, "EX")),
       "This signature algorithm is not supported by this implementation"},
      {"unknown key algorithm", package_, b64(with_tag(key_a_, 1, "EX")), sig, "Unexpected signature algorithm"},
      {"bad base64 symbol", package_, key, bad_symbol, "Invalid symbol *, offset 10."},
      {"bad base64 symbol in the key", package_, "!" + key.substr(1), sig, "Invalid symbol !, offset 0."},
      {"wrong length", package_, key, sig.substr(0, sig.size() - 1),
       "Invalid input length: " + std::to_string(sig.size() - 1)},
      {"broken padding", package_, key, sig + "====", "Invalid padding"},
      {"invalid last symbol", package_, key, "QR==", "Invalid last symbol R, offset 1."},
      {"decoded text not UTF-8", package_, key, not_utf8, utf8_failure},
      {"signature file without global signature", package_, key, b64(without_last_line(sig_a_)),
       "Invalid encoding in minisign data"},
      {"signature line of wrong size", package_, key, b64(with_line(sig_a_, 1, b64("EDshort"))),
       "Invalid encoding in minisign data"},
      {"signature file with extra line", package_, key, b64(sig_a_ + "extra\n"), "Invalid encoding in minisign data"},
      {"key file without comment prefix", package_, b64(with_line(key_a_, 0, "comment: key")), sig,
       "Invalid encoding in minisign data"},
      {"key given as signature", package_, key, key, "Invalid encoding in minisign data"},
  };
  // SCOPED_TRACE adds the case name to any failure. For a case expected to fail, the ASSERT ends
  // the test before error() is read on a successful status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const shell::Status status = verify_signature(c.data, c.key, c.sig);
    if (c.expected.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().message;
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message, c.expected);
    }
  }
}

// The shipped key must parse. Verifying a signature made by key a with it must then fail at the
// key comparison, not at decoding.
TEST_F(MinisignTest, ProjectKeyIsReadable) {
  // The shipped key parses; a package signed by another key is refused for that reason.
  std::string shipped = read_text(fs::path(KELBRI_SOURCE_DIR) / "config/update-key.pub.b64");
  while (!shipped.empty() && (shipped.back() == '\n' || shipped.back() == '\r')) shipped.pop_back();
  // Trailing CR and LF are removed first, so 152 is the length of the base64 text alone, whatever
  // line end the file has.
  EXPECT_EQ(shipped.size(), 152u);
  const shell::Status status = verify_signature(package_, shipped, b64(sig_a_));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "The signature was created with a different key than the one provided");
}

// A case with an empty error expects success and the decoded bytes. The error cases show symbols
// checked before length, length before padding, and padding before the last symbol's unused bits.
TEST(Base64, DecodesOrNamesTheFault) {
  struct Case {
    std::string text;
    std::string decoded;
    std::string error;
  };
  // "+/+/" is 62 63 62 63, which gives bits 11111011 11111111 10111111 = FB FF BF. In "QUJ=" three
  // symbols give 18 bits for 2 bytes, so the low 2 bits of J (9 = 001001) must be zero; they are
  // 01, so it is refused.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"QQ==", "A", ""},
      {"QUI=", "AB", ""},
      {"QUJD", "ABC", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      // Characters outside the alphabet come first, even when the length is wrong too.
      {"QU*D", "", "Invalid symbol *, offset 2."},
      {"QUJD\n", "", "Invalid symbol U+000A, offset 4."},
      {"QU D", "", "Invalid symbol U+0020, offset 2."},
      {"QU\xe2\x80\x8bJD", "", "Invalid symbol U+200B, offset 2."},
      {"QU\xffJ", "", "Invalid symbol 0xFF, offset 2."},
      {"-_==", "", "Invalid symbol -, offset 0."},
      {"QQ=A", "", "Invalid symbol =, offset 2."},
      {"=QUJ", "", "Invalid symbol =, offset 0."},
      // Padding is required, so the length is a multiple of four.
      {"QQ", "", "Invalid input length: 2"},
      {"QUJDR", "", "Invalid input length: 5"},
      {"QQ=", "", "Invalid input length: 3"},
      {"Q===", "", "Invalid padding"},
      {"QUJD====", "", "Invalid padding"},
      {"====", "", "Invalid padding"},
      // The symbol before the padding may not carry bits beyond the last byte.
      {"QR==", "", "Invalid last symbol R, offset 1."},
      {"QUJ=", "", "Invalid last symbol J, offset 2."},
      {"QUJDQUJ=", "", "Invalid last symbol J, offset 6."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result holds either the bytes or an error; the bytes are read through -> only after ok()
    // is checked.
    const auto result = base64_decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(std::string(result->begin(), result->end()), c.decoded);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

}  // namespace
