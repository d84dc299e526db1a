// libFuzzer target: the hand-off message of a second start, as the running instance receives it.
// The input is read as the message's bytes; split at NUL bytes it is also a working folder and
// arguments to send and receive again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/utf8.hpp"
#include "shell/plugins/single-instance/handoff.hpp"

#include "fuzz/check.hpp"

namespace {

using namespace shell::plugins;

using fuzz::check;

bool valid_utf8(std::string_view s) {
  return shell::is_utf8(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

void check_decoded(std::span<const std::uint8_t> bytes) {
  auto got = handoff::decode(handoff::kTag, bytes);
  check(got.has_value(), "a message with the tag is a hand-off");
  check(!handoff::decode(handoff::kTag + 1, bytes), "a message with another tag is not");

  // The pieces are the text before the first NUL, made valid UTF-8, split at every separator.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const std::string text = shell::to_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), std::size_t(end - bytes.begin())));
  std::string joined = got->cwd;
  for (const auto& arg : got->args) joined += handoff::kSeparator + arg;
  check(joined == text, "the pieces joined again give the text");
  check(got->args.size() == std::size_t(std::count(text.begin(), text.end(), handoff::kSeparator)),
        "every separator splits");
  check(valid_utf8(got->cwd), "the folder is valid UTF-8");
  for (const auto& arg : got->args) check(valid_utf8(arg), "each argument is valid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_decoded(std::span(data, size));

  // A folder and arguments, NUL-separated, sent and received again.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t nul = input.find('\0', start);
    pieces.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const std::string cwd = pieces.front();
  const std::vector<std::string> args(pieces.begin() + 1, pieces.end());
  const auto bytes = handoff::encode(cwd, args);
  check(!bytes.empty() && bytes.back() == 0, "a hand-off ends with NUL");
  check_decoded(bytes);

  // The arguments always start with the program's path, so there is at least one.
  const bool plain = !args.empty() && std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) {
    return p.find(handoff::kSeparator) == std::string::npos && valid_utf8(p);
  });
  if (plain) {
    auto got = handoff::decode(handoff::kTag, bytes);
    check(got && got->cwd == cwd && got->args == args, "a folder and arguments arrive as sent");
  }
  return 0;
}
