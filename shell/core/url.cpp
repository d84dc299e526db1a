#include "shell/core/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace shell {
namespace {

struct UrlHandle {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h{curl_url(), &curl_url_cleanup};
};

std::string part(CURLU* h, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

Result<Url> from_handle(CURLU* h) {
  Url url;
  url.text = part(h, CURLUPART_URL);
  url.scheme = part(h, CURLUPART_SCHEME);
  url.host = part(h, CURLUPART_HOST);
  std::string port = part(h, CURLUPART_PORT);
  if (!port.empty()) url.port = std::stoi(port);
  url.path = part(h, CURLUPART_PATH);
  return url;
}

Result<Url> parse_into(CURLU* h, std::string_view text) {
  std::string s(text);
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(std::string("invalid URL `") + s + "`: " + curl_url_strerror(rc));
  return from_handle(h);
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  UrlHandle u;
  return parse_into(u.h.get(), text);
}

Result<Url> Url::join(std::string_view reference) const {
  UrlHandle u;
  if (auto base = parse_into(u.h.get(), this->text); !base) return base.error();
  return parse_into(u.h.get(), reference);
}

int Url::effective_port() const {
  if (port) return *port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

}  // namespace shell
