// The URL parser: what it accepts as an absolute URL, the normal form it gives, and how it
// resolves references against the service address.
#include <gtest/gtest.h>

#include <optional>

#include "shell/core/url.hpp"

namespace shell {
namespace {

struct Parsed {
  const char* input;
  const char* text;
  const char* host;
  std::optional<int> port;
  const char* path;
  int effective_port;
};

void expect_parsed(const Parsed& c) {
  SCOPED_TRACE(std::string("parse `") + c.input + "`");
  auto url = Url::parse(c.input);
  ASSERT_TRUE(url) << url.error().message;
  EXPECT_EQ(url->text, c.text);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->path, c.path);
  EXPECT_EQ(url->effective_port(), c.effective_port);
  // The normal form reads back as itself.
  auto again = Url::parse(url->text);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->text, url->text);
}

TEST(Url, OpaquePathsAreAbsoluteUrls) {
  const Parsed cases[] = {
      {"kelbri:room/42", "kelbri:room/42", "", std::nullopt, "room/42", -1},
      {"mailto:a@b", "mailto:a@b", "", std::nullopt, "a@b", -1},
      {"kelbri:", "kelbri:", "", std::nullopt, "", -1},
      {"kelbri:room/42?invite=x#top", "kelbri:room/42?invite=x#top", "", std::nullopt, "room/42", -1},
      {"kelbri:a/../b", "kelbri:a/../b", "", std::nullopt, "a/../b", -1},  // no dot segments in an opaque path
      {"blob:https://service.test/0c3a", "blob:https://service.test/0c3a", "", std::nullopt,
       "https://service.test/0c3a", -1},
      {"x+y.z-1:q", "x+y.z-1:q", "", std::nullopt, "q", -1},
      // A path from the root, and one behind an authority, are hierarchical.
      {"kelbri:/room/42", "kelbri:/room/42", "", std::nullopt, "/room/42", -1},
      {"kelbri:/a/../b", "kelbri:/b", "", std::nullopt, "/b", -1},
      {"kelbri:/.//x", "kelbri:/.//x", "", std::nullopt, "//x", -1},
      {"kelbri://rooms/42", "kelbri://rooms/42", "rooms", std::nullopt, "/42", -1},
      {"kelbri://", "kelbri://", "", std::nullopt, "", -1},
      {"kelbri:///x", "kelbri:///x", "", std::nullopt, "/x", -1},
  };
  for (const auto& c : cases) expect_parsed(c);
}

TEST(Url, SchemeAndHostCaseTrimmingAndEncoding) {
  const Parsed cases[] = {
      {"KELBRI:Room/42", "kelbri:Room/42", "", std::nullopt, "Room/42", -1},
      {"KeLbRi://Rooms/42", "kelbri://Rooms/42", "Rooms", std::nullopt, "/42", -1},  // only special hosts fold case
      {"HTTPS://Service.TEST/A", "https://service.test/A", "service.test", std::nullopt, "/A", 443},
      // Controls and blanks around the text go; tabs and newlines go everywhere.
      {" \t\x01kelbri:room/42\x1f\n ", "kelbri:room/42", "", std::nullopt, "room/42", -1},
      {"https://serv\tice.te\nst/a\r\nb", "https://service.test/ab", "service.test", std::nullopt, "/ab", 443},
      // Blanks, quotes, angle brackets, backticks and non-ASCII letters (UTF-8) are encoded.
      {"kelbri:room 42", "kelbri:room%2042", "", std::nullopt, "room%2042", -1},
      {"kelbri:caf\xc3\xa9", "kelbri:caf%C3%A9", "", std::nullopt, "caf%C3%A9", -1},
      {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f", "h", std::nullopt, "/a%20b", 443},
      {"https://h/\"<>`{}|^?\"<>`#\"<>`", "https://h/%22%3C%3E%60%7B%7D%7C%5E?%22%3C%3E%60#%22%3C%3E%60", "h",
       std::nullopt, "/%22%3C%3E%60%7B%7D%7C%5E", 443},
      {"https://h/\xe4?\xe4#\xe4", "https://h/%E4?%E4#%E4", "h", std::nullopt, "/%E4", 443},  // not UTF-8: bytes kept
      {"https://h/?a'b", "https://h/?a%27b", "h", std::nullopt, "/", 443},
      {"kelbri:x?a'b", "kelbri:x?a'b", "", std::nullopt, "x", -1},
      // Escapes stay as written; a '%' without two hex digits is encoded itself.
      {"https://h/a%20b%7e%zz%", "https://h/a%20b%7e%25zz%25", "h", std::nullopt, "/a%20b%7e%25zz%25", 443},
      {"https://h/#a#b", "https://h/#a%23b", "h", std::nullopt, "/", 443},
      {"data:text/html,<p>hi", "data:text/html,%3Cp%3Ehi", "", std::nullopt, "text/html,%3Cp%3Ehi", -1},
      {"https://u s:p@ss@h/", "https://u%20s:p%40ss@h/", "h", std::nullopt, "/", 443},
      {"https://@h/", "https://h/", "h", std::nullopt, "/", 443},
  };
  for (const auto& c : cases) expect_parsed(c);
}

TEST(Url, SpecialSchemesHaveAHostAPathAndNoDefaultPort) {
  const Parsed cases[] = {
      {"http://h:80/", "http://h/", "h", std::nullopt, "/", 80},
      {"https://h:443", "https://h/", "h", std::nullopt, "/", 443},
      {"http://h:0080/", "http://h/", "h", std::nullopt, "/", 80},
      {"http://h:/", "http://h/", "h", std::nullopt, "/", 80},
      {"https://h:80/", "https://h:80/", "h", 80, "/", 80},
      {"http://h:8080", "http://h:8080/", "h", 8080, "/", 8080},
      {"http://h?q", "http://h/?q", "h", std::nullopt, "/", 80},
      {"wss://h:443/", "wss://h/", "h", std::nullopt, "/", 443},
      {"kelbri://h:80/x", "kelbri://h:80/x", "h", 80, "/x", 80},  // no default for other schemes
      {"http:service.test/x", "http://service.test/x", "service.test", std::nullopt, "/x", 80},
      {"https:\\\\service.test\\a\\b", "https://service.test/a/b", "service.test", std::nullopt, "/a/b", 443},
      {"http://h/a/./b/../c", "http://h/a/c", "h", std::nullopt, "/a/c", 80},
      {"http://h/a/%2e%2E/b/.", "http://h/b/", "h", std::nullopt, "/b/", 80},
      {"http://h/..", "http://h/", "h", std::nullopt, "/", 80},
      {"http://h//a", "http://h//a", "h", std::nullopt, "//a", 80},
      {"http://service%2Etest/", "http://service.test/", "service.test", std::nullopt, "/", 80},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", std::nullopt, "/", 80},
      {"http://1.0x/", "http://1.0.0.0/", "1.0.0.0", std::nullopt, "/", 80},
      {"http://2130706433:47801/", "http://127.0.0.1:47801/", "127.0.0.1", 47801, "/", 47801},
      {"file:///tmp/a b", "file:///tmp/a%20b", "", std::nullopt, "/tmp/a%20b", -1},
      {"file:/tmp/x", "file:///tmp/x", "", std::nullopt, "/tmp/x", -1},
      {"file://localhost/tmp/x", "file:///tmp/x", "", std::nullopt, "/tmp/x", -1},
  };
  for (const auto& c : cases) expect_parsed(c);
}

TEST(Url, Ipv6HostsAreWrittenInTheirShortForm) {
  const Parsed cases[] = {
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "[::1]", 8080, "/x", 8080},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", std::nullopt, "/", 80},
      {"https://[2001:DB8:0:0:1:0:0:1]:443", "https://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]", std::nullopt, "/",
       443},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", std::nullopt, "/", 80},
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/", "[1:0:2:3:4:5:6:7]", std::nullopt, "/", 80},
      {"http://[::]/", "http://[::]/", "[::]", std::nullopt, "/", 80},
      {"http://[::ffff:192.0.2.1]/", "http://[::ffff:c000:201]/", "[::ffff:c000:201]", std::nullopt, "/", 80},
      {"kelbri://[::1]/x", "kelbri://[::1]/x", "[::1]", std::nullopt, "/x", -1},
  };
  for (const auto& c : cases) expect_parsed(c);
}

TEST(Url, RelativeReferencesAndBrokenAddressesAreRefused) {
  const char* rejected[] = {
      // Relative references and texts without a scheme.
      "", "   ", "room/42", "/x", "//host/x", "?q", "#f", ":x", "not a url",
      // A scheme starts with a letter and holds letters, digits, '+', '-' and '.'.
      "1kelbri:x", "+kelbri:x", "kel bri:x", "kel_bri:x", "k\xc3\xa9lbri:x",
      // Hosts and ports.
      "https://", "http:///", "https://h:99999/", "https://h:8a/", "http://h:1:2/", "https://serv\x01ice.test/",
      "https://a b/", "https://a<b/", "http://h%2fx/", "kelbri://a b/", "kelbri://a^b/", "kelbri://u@/x",
      "kelbri://:80/x", "http://[::1/", "http://[v1.x]/", "http://[::1]x/", "http://[1:2]/", "http://[::1%25eth0]/",
      "http://1.2.3.256/", "http://1.2.3.4.5/", "http://08/", "http://0x100000000/", "http://1..2/",
      "http://b\xc3\xbc"
      "cher.test/",  // international names are not supported
  };
  for (const char* text : rejected) {
    auto url = Url::parse(text);
    EXPECT_FALSE(url) << "accepted `" << text << "` as " << url->text;
    if (!url) {
      EXPECT_TRUE(url.error().message.starts_with("invalid URL `")) << url.error().message;
    }
  }
}

TEST(Url, JoinResolvesAgainstTheServiceAddress) {
  struct Case {
    const char* base;
    const char* reference;
    const char* joined;  // nullptr: refused
  } cases[] = {
      {"https://chat.example:8443/app/", "/", "https://chat.example:8443/"},
      {"https://chat.example:8443/app/", "", "https://chat.example:8443/app/"},
      {"https://chat.example:8443/app/#old", "", "https://chat.example:8443/app/"},
      {"https://chat.example:8443/app/", "room?id=4#x", "https://chat.example:8443/app/room?id=4#x"},
      {"https://chat.example:8443/app/", "?q", "https://chat.example:8443/app/?q"},
      {"https://chat.example:8443/app/", "#f", "https://chat.example:8443/app/#f"},
      {"https://chat.example:8443/app/", "../../x", "https://chat.example:8443/x"},
      {"https://chat.example:8443/app/", " a b\t", "https://chat.example:8443/app/a%20b"},
      {"https://chat.example:8443/app/", "\\x\\y", "https://chat.example:8443/x/y"},
      {"https://chat.example:8443/app/", "1a:b", "https://chat.example:8443/app/1a:b"},
      {"https://chat.example:8443/app/", "//Other.test/x", "https://other.test/x"},
      {"https://chat.example:8443/app/", "https://other.test", "https://other.test/"},
      {"https://chat.example:8443/app/", "KELBRI:room/42", "kelbri:room/42"},
      {"https://chat.example:8443/app/", "https://", nullptr},
      {"http://127.0.0.1:47801/", "/index.html", "http://127.0.0.1:47801/index.html"},
      {"http://127.0.0.1:47801/", "http://127.0.0.1:80/", "http://127.0.0.1/"},
      // An opaque path takes only a fragment.
      {"kelbri:room/42#a", "#b", "kelbri:room/42#b"},
      {"kelbri:room/42", "x", nullptr},
      {"kelbri:room/42", "/x", nullptr},
      {"kelbri:/a/b", "c", "kelbri:/a/c"},
      {"kelbri:/a/b", "..//x", "kelbri:/.//x"},
      {"kelbri://h", "x", "kelbri://h/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + `" + c.reference + "`");
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base) << base.error().message;
    auto joined = base->join(c.reference);
    if (!c.joined) {
      EXPECT_FALSE(joined) << joined->text;
      continue;
    }
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(joined->text, c.joined);
    auto direct = Url::parse(c.joined);
    ASSERT_TRUE(direct);
    EXPECT_EQ(joined->host, direct->host);
    EXPECT_EQ(joined->path, direct->path);
  }
}

}  // namespace
}  // namespace shell
