/*
 * Builds and reads the message a later start sends to the running instance: names_for derives the
 * names both sides share from one identifier, encode joins the directory and arguments on the
 * sending side, and decode splits them again on the receiving side. current_dir_text supplies the
 * directory text that encode is given.
 */
#include "shell/plugins/single-instance/handoff.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "shell/core/utf8.hpp"

namespace shell::plugins::handoff {

os::InstanceNames names_for(std::string_view identifier) {
  std::string id(identifier);
  return {id + "-sim", id + "-sic", id + "-siw"};
}

std::vector<std::uint8_t> encode(std::string_view cwd, const std::vector<std::string>& args) {
  std::string text(cwd);
  text += kSeparator;
  // Example: cwd "/a" with args {"app", "-x"} gives the bytes of "/a|app|-x" and a NUL; with no
  // args the text is "/a|", which decode returns as one empty argument.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += kSeparator;
    text += args[i];
  }
  std::vector<std::uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

std::optional<Received> decode(std::uint32_t tag, std::span<const std::uint8_t> data) {
  if (tag != kTag) return std::nullopt;
  const auto length = std::find(data.begin(), data.end(), std::uint8_t{0}) - data.begin();
  const std::string text = to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data()), length));

  std::vector<std::string> pieces;
  // At least one piece is pushed even for empty data, so pieces.front() below always exists.
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(kSeparator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  Received out;
  out.cwd = std::move(pieces.front());
  out.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return out;
}

std::string current_dir_text() {
  std::error_code ec;
  const auto path = std::filesystem::current_path(ec);
  if (ec) return {};
  try {
    const std::u8string u8 = path.u8string();  // converts a wide (Windows) path; throws when it cannot
    std::string dir(u8.begin(), u8.end());
    if (!is_utf8(std::span(reinterpret_cast<const std::uint8_t*>(dir.data()), dir.size()))) return {};
    return dir;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace shell::plugins::handoff
