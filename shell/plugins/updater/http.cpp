/*
 * Performs the updater's HTTPS GET through libcurl, with URL normalisation, header lookup and
 * status phrases beside it. http_get configures one easy handle and streams the body through
 * on_body into a Transfer it shares with libcurl by pointer. on_body checks the status on its
 * first call and aborts a non-2xx response, which http_get then returns as a normal response,
 * while other libcurl failures become text through failure_text.
 */
#include "shell/plugins/updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <variant>

#include "kelbri/version.hpp"

namespace shell::updater {
namespace {

// Read only when an extra CA file must be merged and libcurl reports no built-in CA path.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// A longer chain stops with CURLE_TOO_MANY_REDIRECTS, reported as "error following redirect".
constexpr long kMaxRedirects = 30;
// 2^34 bytes is 16 GiB.
constexpr curl_off_t kMaxReservation = curl_off_t{1} << 34;  // a larger Content-Length is not believed

// The function-local static makes curl_global_init run once per process, and C++ makes that first
// initialisation thread-safe; its return code is discarded.
void global_init() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// ASCII-only and independent of the locale, so "Content-Type" matches "content-type" while other
// bytes must be equal.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends to `out`; returns false when the file cannot be opened or a read fails, and `out` may
// then already hold part of the file.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Shared with on_body through CURLOPT_WRITEDATA for the duration of one curl_easy_perform call.
struct Transfer {
  CURL* curl = nullptr;
  std::vector<std::uint8_t> body;
  bool started = false;
  bool rejected = false;  // status outside 2xx: body not read
};

// libcurl passes a member size of 1, so the third argument is the byte count; returning anything
// other than it, here CURL_WRITEFUNC_ERROR, aborts the transfer.
std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // The first call decides: a 404 sets rejected and aborts before any byte is kept. A response
  // with an empty body never calls this, so its status is only read after the transfer.
  if (!t.started) {
    t.started = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t.rejected = true;
      return CURL_WRITEFUNC_ERROR;
    }
    // Content-Length only sizes the first allocation; the body may be longer or shorter.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && length <= kMaxReservation) {
      // A failed reservation is ignored: insert below still grows the buffer, and only a failure
      // there ends the transfer.
      try {
        t.body.reserve(static_cast<std::size_t>(length));
      } catch (const std::exception&) {
      }
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  try {
    t.body.insert(t.body.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return CURL_WRITEFUNC_ERROR;
  }
  return size;
}

// Since only https is allowed, CURLE_UNSUPPORTED_PROTOCOL after a redirect means the redirect left
// https, while without redirects the request URL itself was unusable. Other codes say "error
// sending request" unless body data had started to arrive.
std::string failure_text(const Transfer& t, CURLcode rc, const std::string& url) {
  long redirects = 0;
  curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_COUNT, &redirects);
  const char* kind = "error sending request";
  switch (rc) {
    case CURLE_TOO_MANY_REDIRECTS: kind = "error following redirect"; break;
    case CURLE_UNSUPPORTED_PROTOCOL: kind = redirects > 0 ? "error following redirect" : "builder error"; break;
    case CURLE_URL_MALFORMAT:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION: kind = "builder error"; break;
    case CURLE_BAD_CONTENT_ENCODING: kind = "error decoding response body"; break;
    default:
      if (t.started || rc == CURLE_PARTIAL_FILE) kind = "request or response body error";
  }
  return std::string(kind) + " for url (" + url + ")";
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl's normal form of `text`, or its error.
std::variant<std::string, CURLUcode> normal_form(const std::string& text) {
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so parse_url accepts URLs that http_get then
  // refuses for not being https.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return CURLUE_OUT_OF_MEMORY;
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return rc;
  }
  char* normal = nullptr;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_URL, &normal, 0); rc != CURLUE_OK) return rc;
  std::string out(normal);
  curl_free(normal);
  return out;
}

}  // namespace

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); })) {
      return true;
    }
  }
  return false;
}

std::string user_agent() { return "kelbri-updater/" + std::string(kelbri::kVersion); }

shell::Result<std::string> parse_url(std::string_view text) {
  const std::string s(text);
  // libcurl reads up to a NUL: the rest would be dropped unseen.
  std::variant<std::string, CURLUcode> normal = CURLUE_MALFORMED_INPUT;
  // A NUL anywhere keeps the CURLUE_MALFORMED_INPUT default, so such text is reported as
  // malformed.
  if (s.find('\0') == std::string::npos) normal = normal_form(s);
  if (const CURLUcode* rc = std::get_if<CURLUcode>(&normal)) {
    return shell::fail("invalid URL `" + s + "`: " + curl_url_strerror(*rc));
  }
  std::string& out = std::get<std::string>(normal);
  // libcurl writes some addresses (such as "file:///") in a form it cannot read back.
  const auto again = normal_form(out);
  if (const std::string* same = std::get_if<std::string>(&again); !same || *same != out) {
    return shell::fail("invalid URL `" + s + "`: it has no normal form");
  }
  return std::move(out);
}

shell::Result<HttpResponse> http_get(const std::string& url, const Headers& headers, const HttpOptions& options) {
  global_init();
  const std::string builder_error = "builder error for url (" + url + ")";
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return shell::fail(builder_error);
  CURL* c = easy.get();

  // Each append returns the list head; the old pointer is released before reset so the list is not
  // freed while it is still part of the new one. A failed append leaves the existing list for
  // `list` to free on return.
  Slist list(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : headers) {
    curl_slist* next = curl_slist_append(list.get(), (name + ": " + value).c_str());
    if (!next) return shell::fail(builder_error);
    list.release();
    list.reset(next);
  }

  // OpenSSL takes one CA source: the system bundle and the extra file, concatenated.
  std::string cas;
  // A missing system bundle is tolerated, but an unreadable extra file fails the request. The
  // newline keeps the last certificate of one file apart from the first of the next.
  if (!options.ca_file.empty()) {
    const char* system = nullptr;
    curl_easy_getinfo(c, CURLINFO_CAINFO, &system);
    read_file(system ? system : kSystemBundle, cas);
    cas += '\n';
    if (!read_file(options.ca_file, cas)) return shell::fail(builder_error);
  }

  // `t` and `cas` must outlive curl_easy_perform: libcurl holds a pointer to `t`, and
  // CURL_BLOB_NOCOPY makes it read the CA text in place.
  Transfer t;
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Stops libcurl from using signals for its timeouts, so the transfer can run on any thread of
  // the process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!cas.empty()) {
    curl_blob blob{cas.data(), cas.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (options.proxy) curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->c_str());
  // "*" bypasses the proxy for every host, which also overrides a proxy taken from the
  // environment.
  if (options.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (options.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));

  CURLcode rc = curl_easy_perform(c);
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // A rejected status aborted the write on purpose, so its error code is not a failure: the caller
  // gets the status with an empty body.
  if (rc != CURLE_OK && !t.rejected) {
    const char* effective = nullptr;
    // The error names the last URL reached after redirects, falling back to the requested one.
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    return shell::fail(failure_text(t, rc, effective ? effective : url));
  }
  if (!t.rejected) response.body = std::move(t.body);
  return response;
}

// Example: 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 425: reason = "Too Early"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>";
  }
  return std::to_string(status) + " " + reason;
}

}  // namespace shell::updater
