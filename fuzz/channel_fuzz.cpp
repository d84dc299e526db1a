// libFuzzer target: the command channel's message decoder and origin check on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/core/channel.hpp"

namespace {

const shell::Url& service() {
  static const shell::Url url = shell::Url::parse("https://service.test/").value();
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto message = shell::decode_message(input)) {
    if (!message->args.is_object()) std::abort();
    (void)message->args.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  }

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
