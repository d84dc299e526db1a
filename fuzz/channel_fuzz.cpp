// libFuzzer target: the command channel's message decoder and origin check on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "shell/core/channel.hpp"

namespace {

// The decoder's meaning, by a full parse of the message.
std::optional<shell::Message> parsed(std::string_view body) {
  if (body.size() > shell::kMaxMessageBytes) return std::nullopt;
  shell::Json j = shell::Json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("cmd") || !j["cmd"].is_string() || !j.contains("key") || !j["key"].is_string())
    return std::nullopt;
  shell::Json args = j.contains("args") ? j["args"] : shell::Json::object();
  if (!args.is_object()) return std::nullopt;
  return shell::Message{j["cmd"], j["key"], args};
}

const shell::Url& service() {
  static const shell::Url url = shell::Url::parse("https://service.test/").value();
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto message = shell::decode_message(input);
  if (message) {
    if (!message->args.is_object()) std::abort();
    (void)message->args.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  }
  // The page layout's short cut means what the full parse means.
  auto expected = parsed(input);
  if (bool(message) != bool(expected)) std::abort();
  if (message && (message->cmd != expected->cmd || message->key != expected->key || message->args != expected->args))
    std::abort();

  const std::vector<std::string> protocols{"asset"};
  auto origin = shell::classify_origin(input, service(), protocols);
  if (origin.local) {
    // A local address is one the URL parser accepts, and its normal form stays local.
    if (!shell::Url::parse(input)) std::abort();
    if (!shell::classify_origin(origin.url, service(), protocols).local) std::abort();
  }

  if (!shell::same_key(input, input)) std::abort();
  return 0;
}
