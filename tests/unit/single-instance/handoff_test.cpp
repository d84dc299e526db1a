// The hand-off message both starts agree on: names, data layout, decoding at the receiver.
#include "shell/plugins/single-instance/handoff.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace shell::plugins::handoff {
namespace {

using namespace std::string_literals;

// Copies the text's bytes as they are, including the embedded NULs that the s-suffixed literals
// keep.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The lock, receiver class and receiver title add the suffixes -sim, -sic and -siw to the
// identifier; the message tag is 0x606, which is 1542.
TEST(Handoff, NamesAreTheIdentifierWithTheirSuffixes) {
  auto names = names_for("com.kelbri.app");
  EXPECT_EQ(names.lock, "com.kelbri.app-sim");
  EXPECT_EQ(names.receiver_class, "com.kelbri.app-sic");
  EXPECT_EQ(names.receiver_title, "com.kelbri.app-siw");
  EXPECT_EQ(kTag, 0x606u);
}

// encode writes the directory, then each argument, joined by '|' and followed by one NUL, with no
// escaping. A '|' inside a value is sent as is, and an empty directory or argument list leaves an
// empty field.
TEST(Handoff, EncodeJoinsDirectoryAndArgumentsWithoutEscapingAndEndsWithNul) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string data;
  };
  const Case cases[] = {
      {"C:\\Work",
       {"C:\\Program Files\\KELBRI\\kelbri.exe", "--x"},
       "C:\\Work|C:\\Program Files\\KELBRI\\kelbri.exe|--x\0"s},
      {"", {"/usr/bin/kelbri"}, "|/usr/bin/kelbri\0"s},
      {"/home/a", {}, "/home/a|\0"s},
      {"/tmp/a|b", {"kelbri", "x|y", ""}, "/tmp/a|b|kelbri|x|y|\0"s},
      {"/home/ü", {"kelbri://chat/é"}, "/home/ü|kelbri://chat/é\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.cwd, c.args), bytes(c.data)) << c.cwd;
}

// decode stops at the first NUL or at the end and splits what it read at every '|'. The first
// field is the directory and the rest are arguments, so "/tmp/a|b" sent as a directory moves "b"
// into the arguments. An empty input gives an empty directory and no arguments.
TEST(Handoff, DecodeReadsToTheFirstNulReplacesBadUtf8AndSplitsAtEverySeparator) {
  struct Case {
    std::string data;
    std::string cwd;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"C:\\Work|kelbri.exe|--x\0"s, "C:\\Work", {"kelbri.exe", "--x"}},
      {"/home/a|kelbri|kelbri://x", "/home/a", {"kelbri", "kelbri://x"}},  // no NUL: read to the end
      {"/home/a|kelbri\0|junk"s, "/home/a", {"kelbri"}},
      {"|kelbri\0"s, "", {"kelbri"}},
      {"/home/a\0"s, "/home/a", {}},
      {"\0"s, "", {}},
      {"", "", {}},
      {"/tmp/a|b|kelbri||", "/tmp/a", {"b", "kelbri", "", ""}},
      {"/home/\xff|k\xc3|\xe2|ok", "/home/\uFFFD", {"k\uFFFD", "\uFFFD", "ok"}},  // a bad byte never eats a separator
      {"\xed\xa0\x80|\xc0\xaf", "\uFFFD\uFFFD\uFFFD", {"\uFFFD\uFFFD"}},          // surrogates and overlongs
  };
  for (const auto& c : cases) {
    auto data = bytes(c.data);
    auto got = decode(kTag, data);
    ASSERT_TRUE(got) << c.data;
    EXPECT_EQ(got->cwd, c.cwd) << c.data;
    EXPECT_EQ(got->args, c.args) << c.data;
  }
}

// Only the tag 1542 (0x606) decodes; 0, 1541 and 0x4A are refused even with well-formed data.
TEST(Handoff, OtherTagsAreNotHandOffs) {
  auto data = encode("/home/a", {"kelbri"});
  EXPECT_FALSE(decode(0, data));
  EXPECT_FALSE(decode(1541, data));
  EXPECT_FALSE(decode(0x4A, data));
  EXPECT_TRUE(decode(1542, data));
}

// A directory name that is not UTF-8, or a directory removed while it is current, both give an
// empty text. The test changes the process's working directory, so it returns home before removing
// its temporary tree.
TEST(Handoff, CurrentDirectoryIsSentEmptyWhenUnreadableOrNotUtf8) {
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  // The process id keeps this temporary root apart from those of other test processes.
  const fs::path root = fs::temp_directory_path() / ("kelbri-cwd-" + std::to_string(getpid()));
  fs::create_directories(root / "plain ü");
  fs::create_directories(root / "bad\xff");
  fs::create_directories(root / "gone");

  fs::current_path(root / "plain ü");
  EXPECT_EQ(current_dir_text(), (root / "plain ü").native());
  fs::current_path(root / "bad\xff");
  EXPECT_EQ(current_dir_text(), "");
  fs::current_path(root / "gone");
  fs::remove(root / "gone");
  EXPECT_EQ(current_dir_text(), "");

  fs::current_path(home);
  fs::remove_all(root);
}

}  // namespace
}  // namespace shell::plugins::handoff
