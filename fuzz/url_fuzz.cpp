// libFuzzer target: addresses from outside (deep links from the command line, frame addresses),
// through shell::Url's public interface only. The first line is parsed; each further line is
// resolved against it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/core/url.hpp"

#include "fuzz/check.hpp"

namespace {

using fuzz::check;

// A parsed address reads again from its normal form to the same fields.
void check_normal(const shell::Url& url) {
  check(!url.text.empty() && !url.scheme.empty(), "a parsed address has a text and a scheme");
  auto again = shell::Url::parse(url.text);
  check(again.ok(), "a normal form parses");
  check(again->text == url.text, "a normal form is its own normal form");
  check(again->scheme == url.scheme && again->host == url.host && again->port == url.port && again->path == url.path,
        "a normal form has the same fields");
  if (url.port) {
    check(*url.port >= 0 && *url.port <= 65535, "a port is a port number");
    check(url.effective_port() == *url.port, "an explicit port is the effective one");
  } else {
    const int port = url.effective_port();
    if (url.scheme == "https" || url.scheme == "http")
      check(port == (url.scheme == "https" ? 443 : 80), "http and https have their default ports");
    else
      check(port == -1 || (port > 0 && port <= 65535), "a default port is a port number or none");
  }
  auto self = url.join(url.text);
  check(self.ok() && self->text == url.text, "an address resolved against itself is itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t end = input.find('\n');
  auto base = shell::Url::parse(input.substr(0, end));
  if (!base) return 0;
  check_normal(*base);
  while (end != std::string_view::npos) {
    input.remove_prefix(end + 1);
    end = input.find('\n');
    if (auto joined = base->join(input.substr(0, end))) check_normal(*joined);
  }
  return 0;
}
