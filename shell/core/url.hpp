#pragma once
// An absolute URL, read the way a browser's address parser reads it and checked by uriparser
// (RFC 3986). Leading and trailing blanks and control characters are dropped, tabs and newlines
// removed; the scheme is lower-cased; "http:", "https:", "ws:", "wss:", "ftp:" and "file:" get a
// host (lower-cased, numeric IPv4 forms written dotted), "\" as "/", no default port and at least
// the path "/". A URL without "//" after its scheme keeps an opaque path ("kelbri:room/42",
// "mailto:a@b"). Characters RFC 3986 forbids in a part (blanks, `"`, `<`, `>`, "`", non-ASCII
// as UTF-8, a '%' without two hex digits, and also `|`, `^`, `{`, `}`, `[`, `]` that browsers
// leave alone) are percent-encoded, so `text` is always a valid RFC 3986 URI. Relative references
// ("room/42", "/x", "//host/x") are not absolute URLs. Hosts with non-ASCII letters are refused.
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

struct Url {
  std::string text;  // normalised form
  std::string scheme;
  std::string host;         // empty without an authority; an IPv6 address in brackets
  std::optional<int> port;  // explicit port only; a scheme's default port is dropped
  std::string path;

  static Result<Url> parse(std::string_view text);
  // Resolves `reference` (an absolute URL, or a relative one like "/" or "room?x") against this URL.
  Result<Url> join(std::string_view reference) const;
  // The port, or the scheme's default (80 and 443 for http and https); -1 when the scheme has none.
  int effective_port() const;
};

}  // namespace shell
