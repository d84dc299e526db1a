#pragma once
// HTTPS GET for the updater (libcurl): certificates and host names verified,
// redirects followed, the whole body read into one buffer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/result.hpp"

namespace shell::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to case.
bool has_header(const Headers& headers, std::string_view name);

// "kelbri-updater/<version>"
std::string user_agent();

struct HttpOptions {
  std::string ca_file;  // extra CA bundle trusted besides the system store; empty for none
  std::optional<std::string> proxy;
  bool no_proxy = false;  // bypass any proxy, also one from the environment
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;  // left empty when the status is outside 200 to 299
};

// An absolute URL in libcurl's normal form.
shell::Result<std::string> parse_url(std::string_view text);

// A failure to connect, to verify the peer or to read the body is an error whose
// text names the address; a status outside 200 to 299 is not.
shell::Result<HttpResponse> http_get(const std::string& url, const Headers& headers, const HttpOptions& options);

// "404 Not Found"; "<unknown status code>" in place of an unknown reason phrase.
std::string status_text(long status);

}  // namespace shell::updater
