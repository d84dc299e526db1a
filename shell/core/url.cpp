/*
 * Parses and joins URLs in a browser-like way: text is cleaned, split into scheme, authority,
 * path, query and fragment, and each part is percent-encoded by its own character set. Special
 * schemes also get backslashes read as slashes, hosts decoded, lower-cased and checked, numeric
 * hosts rewritten as dotted IPv4 and default ports dropped. The rebuilt text must then pass
 * uriparser, which also yields the bytes of an IPv6 host for its canonical form. Url::join handles
 * fragment-only and scheme-relative references itself, lets uriparser resolve the rest against
 * this URL, and reparses every result through parse_absolute.
 */
#include "shell/core/url.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace shell {
namespace {

constexpr auto npos = std::string_view::npos;

bool alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool hex_digit(unsigned char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for a digit or hex digit: OR-ing 0x20 lower-cases A to F, so 'B' gives 11 and
// '7' gives 7.
int hex_value(unsigned char c) { return digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// ASCII only; bytes above 0x7F pass unchanged, so UTF-8 text is never altered.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
// A NUL byte never counts as a member of any set.
bool one_of(unsigned char c, std::string_view set) { return c != 0 && set.find(static_cast<char>(c)) != npos; }

struct Special {
  std::string_view scheme;
  int port;  // -1: none
};
// Special schemes with their default ports; file has none, so its effective port is -1.
constexpr Special kSpecial[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}};

// An exact match, so the scheme must already be lower-cased, as parse_absolute does first.
const Special* special(std::string_view scheme) {
  for (const auto& s : kSpecial)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

// Where a character may stand unencoded: RFC 3986's grammar of the part, less what a browser
// encodes there too.
enum class Part { Userinfo, Host, Path, Query, SpecialQuery, Fragment };

// Userinfo refuses ';' and '=' and the special query refuses the apostrophe, so "a;b" in userinfo
// becomes "a%3Bb" and "'" in an http query becomes "%27".
bool allowed(unsigned char c, Part part) {
  const bool unreserved = alpha(c) || digit(c) || one_of(c, "-._~");
  const bool sub_delim = one_of(c, "!$&'()*+,;=");
  switch (part) {
    case Part::Userinfo: return unreserved || (sub_delim && c != ';' && c != '=');
    case Part::Host: return unreserved || sub_delim;
    case Part::Path: return unreserved || sub_delim || one_of(c, ":@/");
    case Part::Query: return unreserved || sub_delim || one_of(c, ":@/?");
    case Part::SpecialQuery: return c != '\'' && (unreserved || sub_delim || one_of(c, ":@/?"));
    case Part::Fragment: return unreserved || sub_delim || one_of(c, ":@/?");
  }
  return false;
}

// An existing %XX escape is copied as it stands, so encoding twice changes nothing; a '%' without
// two hex digits becomes "%25". Any other refused byte becomes upper-case %XX, e.g. a space gives
// "%20" and byte 0xE9 gives "%E9".
std::string encode(std::string_view in, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) && hex_digit(in[i + 2])) {
      out.append(in.substr(i, 3));
      i += 2;
    } else if (allowed(c, part)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Uses the same escape rule as encode, and a bare '%' stays. Applied only to special hosts, so
// their checks see "%2F" as '/'.
std::string decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) && hex_digit(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Blanks and controls around the text go, tabs and newlines anywhere.
std::string cleaned(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The position of the ':' after a scheme, or npos when the text does not start with one.
std::size_t scheme_end(std::string_view s) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.': "c:x" gives 1, while "1a:b"
  // and text with no ':' give npos.
  if (s.empty() || !alpha(s[0])) return npos;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ':') return i;
    if (!alpha(s[i]) && !digit(s[i]) && !one_of(s[i], "+-.")) return npos;
  }
  return npos;
}

// A number of a numeric IPv4 host: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // "0x" alone leaves an empty number that reads as 0, and a lone "0" stays decimal; "08" fails as
  // octal.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const bool ok = radix == 16 ? hex_digit(c) : radix == 10 ? digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    value = value * radix + hex_value(c);
    // Pinning at 2^32 keeps the sum from overflowing and still fails every later limit check, e.g.
    // for "0x1FFFFFFFF".
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way
  }
  return value;
}

// Always yields at least one piece and keeps empty ones: "a..b" gives a, empty, b, and "" gives
// one empty piece.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t at = s.find(by, start);
    parts.push_back(s.substr(start, at == npos ? npos : at - start));
    if (at == npos) return parts;
    start = at + 1;
  }
}

// One empty label left by a final dot is ignored, so "1.2.3.4." and "example.0x1f" count as
// numeric while "1.2.3.a" does not.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return digit(c); })) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_digit(c); });
}

Result<std::string> ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("not an IPv4 address");
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = ipv4_number(parts[i]);
    if (!n) return fail("not an IPv4 address");
    const bool last = i + 1 == parts.size();
    const std::uint64_t limit = last ? 1ull << (8 * (5 - parts.size())) : 256;
    if (*n >= limit) return fail("an IPv4 address out of range");
    address = last ? address + *n : address + (*n << (8 * (3 - i)));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Lower-case hex, the first longest run of two or more zero pieces as "::".
std::string ipv6_text(const unsigned char (&data)[16]) {
  // A run must exceed best_len, which starts at 1, so a lone zero piece is never compressed and a
  // later run of equal length loses. E.g. pieces 1:0:0:2:0:0:0:3 compress the three-piece run to
  // "[1:0:0:2::3]", and all zeros give "[::]".
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = data[2 * i] << 8 | data[2 * i + 1];
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    // Hex digits are prepended until the value runs out; the empty check writes "0" for a zero
    // piece, and leading zeros drop, so 0x0db8 gives "db8".
    for (unsigned v = pieces[i]; piece.empty() || v; v >>= 4) piece.insert(piece.begin(), kHex[v & 15]);
    out += piece;
    if (i < 7) out += ':';
  }
  return out + "]";
}

// Encoded dots count too, in either case, so "%2E" and ".%2e" are dot segments.
bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A path that starts with '/', encoded, with its "." and ".." segments resolved.
std::string hierarchical_path(std::string_view path) {
  // A ".." drops the last kept segment but never climbs above the root, and a final "." or ".."
  // leaves an empty segment so the path ends in '/': "/a/b/../c/." gives "/a/c/", and "/.." gives
  // "/".
  auto segments = split(path.substr(1), '/');
  std::vector<std::string> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (double_dot(segments[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (single_dot(segments[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(segments[i], Part::Path));
    }
  }
  std::string text;
  for (const auto& segment : out) text += "/" + segment;
  return text;
}

struct Authority {
  std::string userinfo;  // "user" or "user:password", encoded
  std::string host;      // lower-cased for special schemes; IPv6 still as given
  bool ipv6 = false;
  std::optional<int> port;
};

// The last '@' splits off the userinfo, so in "a@b@host" the inner '@' stays in it as "%40". The
// first ':' there divides user from password, further colons become "%3A", and an empty password
// is dropped.
Result<Authority> read_authority(std::string_view text, const Special* special_scheme) {
  Authority a;
  std::string_view hostport = text;
  if (std::size_t at = text.rfind('@'); at != npos) {
    std::string_view info = text.substr(0, at);
    hostport = text.substr(at + 1);
    std::size_t colon = info.find(':');
    a.userinfo = encode(info.substr(0, colon), Part::Userinfo);
    if (colon != npos && colon + 1 < info.size()) a.userinfo += ":" + encode(info.substr(colon + 1), Part::Userinfo);
  }

  std::string_view host = hostport, port;
  bool has_port = false;
  // A bracketed host keeps its brackets and is not checked here; parse_absolute has uriparser
  // check it. After the ']' only ":port" may follow.
  if (hostport.starts_with('[')) {
    std::size_t close = hostport.find(']');
    if (close == npos) return fail("an unclosed IPv6 address");
    host = hostport.substr(0, close + 1);
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty() && after[0] != ':') return fail("text after an IPv6 address");
    has_port = !after.empty();
    if (has_port) port = after.substr(1);
    a.host = std::string(host);
    a.ipv6 = true;
  } else {
    std::size_t colon = hostport.find(':');
    host = hostport.substr(0, colon);
    has_port = colon != npos;
    if (has_port) port = hostport.substr(colon + 1);
    if (special_scheme) {
      // Decoding before lower-casing and checking means an encoded forbidden character such as
      // "%2F" is still refused.
      std::string name = lowered(decode(host));
      for (unsigned char c : name) {
        if (c >= 0x80) return fail("a host with non-ASCII letters");
        if (c <= 0x20 || c == 0x7F || one_of(c, "#%/:<>?@[\\]^|")) return fail("a forbidden character in the host");
      }
      if (!name.empty() && ends_in_number(name)) {
        auto address = ipv4(name);
        if (!address) return address.error();
        name = std::move(address.value());
      }
      // Among special schemes only file may have an empty host, and "localhost" becomes one.
      if (special_scheme->scheme == "file" && name == "localhost") name.clear();
      if (name.empty() && special_scheme->scheme != "file") return fail("an empty host");
      a.host = encode(name, Part::Host);
    } else {
      // Non-special hosts keep their case and escapes; they are only checked for forbidden
      // characters and encoded.
      for (unsigned char c : host)
        if (c == 0 || one_of(c, "\t\n\r #/:<>?@[\\]^|")) return fail("a forbidden character in the host");
      a.host = encode(host, Part::Host);
    }
  }

  if (has_port && !port.empty()) {
    long value = 0;
    for (char c : port) {
      if (!digit(c)) return fail("a port that is not a number");
      value = value * 10 + (c - '0');
      if (value > 65535) return fail("a port out of range");
    }
    if (!special_scheme || special_scheme->port != value) a.port = static_cast<int>(value);
  }
  if (a.host.empty() && (!a.userinfo.empty() || a.port)) return fail("a user or port without a host");
  return a;
}

// Owns a uriparser URI whose members are freed only when `parsed` is set; copying is barred so
// they are freed once.
struct UriHandle {
  UriUriA uri{};
  bool parsed = false;
  UriHandle() = default;
  UriHandle(const UriHandle&) = delete;
  UriHandle& operator=(const UriHandle&) = delete;
  ~UriHandle() {
    if (parsed) uriFreeUriMembersA(&uri);
  }
  bool parse(std::string_view text) {
    const char* error = nullptr;
    parsed = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
    return parsed;
  }
};

Error invalid(std::string_view text, std::string_view why) {
  return fail("invalid URL `" + std::string(text) + "`: " + std::string(why));
}

// `s` is cleaned and starts with a scheme.
Result<Url> parse_absolute(std::string_view original, std::string_view s) {
  Url url;
  // Callers check scheme_end first, so colon is never npos here.
  const std::size_t colon = scheme_end(s);
  url.scheme = lowered(s.substr(0, colon));
  const Special* sp = special(url.scheme);
  std::string_view rest = s.substr(colon + 1);

  // The fragment is cut at the first '#' before the query at the first '?', so a '?' after the '#'
  // stays in the fragment.
  std::optional<std::string_view> query, fragment;
  if (std::size_t hash = rest.find('#'); hash != npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (std::size_t q = rest.find('?'); q != npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  // Split off the authority; a special scheme always has one, and treats '\' as '/'.
  std::string path(rest);
  std::optional<std::string> authority;
  if (sp) {
    for (char& c : path)
      if (c == '\\') c = '/';
    std::size_t slashes = path.find_first_not_of('/');
    if (slashes == npos) slashes = path.size();
    if (sp->scheme != "file") {
      std::size_t end = path.find('/', slashes);
      authority = path.substr(slashes, end == npos ? npos : end - slashes);
      path = end == npos ? "" : path.substr(end);
    } else if (slashes >= 2) {
      std::size_t end = path.find('/', 2);
      authority = path.substr(2, end == npos ? npos : end - 2);
      path = end == npos ? "" : path.substr(end);
    } else {
      authority = "";
      path = "/" + path.substr(slashes);
    }
  } else if (path.starts_with("//")) {
    std::size_t end = path.find('/', 2);
    authority = path.substr(2, end == npos ? npos : end - 2);
    path = end == npos ? "" : path.substr(end);
  }

  std::string text = url.scheme + ":";
  bool ipv6 = false;
  if (authority) {
    auto a = read_authority(*authority, sp);
    if (!a) return invalid(original, a.error().message);
    url.host = std::move(a->host);
    url.port = a->port;
    ipv6 = a->ipv6;
    text += "//";
    if (!a->userinfo.empty()) text += a->userinfo + "@";
    text += url.host;
    if (url.port) text += ":" + std::to_string(*url.port);
  }
  if (path.starts_with('/')) {
    url.path = hierarchical_path(path);
    // "/." keeps a path that starts with "//" from reading as an authority.
    if (!authority && url.path.starts_with("//")) text += "/.";
  } else {
    url.path = encode(path, Part::Path);  // an opaque path
  }
  if (sp && url.path.empty()) url.path = "/";
  text += url.path;
  if (query) text += "?" + encode(*query, sp ? Part::SpecialQuery : Part::Query);
  if (fragment) text += "#" + encode(*fragment, Part::Fragment);

  // The rebuilt text must parse as a URI with a scheme. For a bracketed host its 16 parsed bytes
  // replace the text in canonical form, so "[0:0::1]" becomes "[::1]".
  UriHandle checked;
  if (!checked.parse(text) || !checked.uri.scheme.first) return invalid(original, "not an RFC 3986 URI");
  if (ipv6) {
    if (!checked.uri.hostData.ip6) return invalid(original, "not an IPv6 address");
    const std::string host = ipv6_text(checked.uri.hostData.ip6->data);
    text.replace(text.find(url.host), url.host.size(), host);
    url.host = host;
  }
  url.text = std::move(text);
  return url;
}

}  // namespace

// Only absolute URLs pass here; errors quote the text as given, before cleaning.
Result<Url> Url::parse(std::string_view text) {
  const std::string s = cleaned(text);
  if (scheme_end(s) == npos) return invalid(text, "not an absolute URL");
  return parse_absolute(text, s);
}

Result<Url> Url::join(std::string_view reference) const {
  std::string ref = cleaned(reference);
  // A reference with its own scheme is parsed alone, without this URL.
  if (scheme_end(ref) != npos) return parse_absolute(reference, ref);
  const bool sp = special(scheme) != nullptr;
  auto slash = [sp](char c) { return c == '/' || (sp && c == '\\'); };
  // "//host/x" takes this URL's scheme only.
  if (ref.size() >= 2 && slash(ref[0]) && slash(ref[1])) return parse_absolute(reference, scheme + ":" + ref);

  const bool opaque = !text.starts_with(scheme + "://") && !path.starts_with('/');
  if (opaque) {
    if (!ref.starts_with('#')) return invalid(reference, "a relative reference to a URL without a hierarchical path");
    // The base without its fragment plus the new one: "mailto:a#x" joined with "#y" gives
    // "mailto:a#y".
    return parse_absolute(reference, text.substr(0, text.find('#')) + ref);
  }

  std::string_view rest = ref;
  std::string query, fragment;
  if (std::size_t hash = rest.find('#'); hash != npos) {
    fragment = "#" + encode(rest.substr(hash + 1), Part::Fragment);
    rest = rest.substr(0, hash);
  }
  if (std::size_t q = rest.find('?'); q != npos) {
    query = "?" + encode(rest.substr(q + 1), sp ? Part::SpecialQuery : Part::Query);
    rest = rest.substr(0, q);
  }
  std::string ref_path(rest);
  if (sp)
    for (char& c : ref_path)
      if (c == '\\') c = '/';
  // A ':' in the first segment would read as a scheme.
  if (std::size_t c = ref_path.find(':'); c != npos && c < ref_path.find('/')) ref_path.insert(0, "./");
  // The path is encoded here and the query and fragment above, so uriparser receives valid RFC
  // 3986 text.
  const std::string relative = encode(ref_path, Part::Path) + query + fragment;

  UriHandle base, rel, resolved;
  if (!base.parse(text)) return invalid(text, "not an RFC 3986 URI");
  if (!rel.parse(relative)) return invalid(reference, "not an RFC 3986 reference");
  resolved.parsed = uriAddBaseUriExA(&resolved.uri, &rel.uri, &base.uri, URI_RESOLVE_STRICTLY) == URI_SUCCESS;
  // Writing the result takes two passes: its length first, then the text into a buffer one byte
  // longer for the terminator, which is cut off afterwards.
  int size = 0;
  if (!resolved.parsed || uriToStringCharsRequiredA(&resolved.uri, &size) != URI_SUCCESS)
    return invalid(reference, "cannot be resolved against `" + text + "`");
  std::string joined(static_cast<std::size_t>(size) + 1, '\0');
  if (uriToStringA(joined.data(), &resolved.uri, size + 1, nullptr) != URI_SUCCESS)
    return invalid(reference, "cannot be resolved against `" + text + "`");
  joined.resize(static_cast<std::size_t>(size));
  // Without an authority, a path that starts with "//" is written "/.//".
  const std::size_t after_scheme = scheme.size() + 1;
  if (!resolved.uri.hostText.first && joined.compare(after_scheme, 2, "//") == 0) joined.insert(after_scheme, "/.");
  // Reparsing gives the resolved text this file's usual rules, such as host checks and dropping a
  // default port.
  return parse_absolute(reference, joined);
}

// The explicit port, else the scheme's default; -1 for file and for a non-special scheme without a
// port.
int Url::effective_port() const {
  if (port) return *port;
  const Special* sp = special(scheme);
  return sp ? sp->port : -1;
}

}  // namespace shell
