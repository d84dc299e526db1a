// shell::Url: an address that parses reads again from its normal form to the same fields, and
// nothing of its text is dropped unseen.
#include <gtest/gtest.h>

#include "shell/core/url.hpp"

namespace shell {
namespace {

using namespace std::string_literals;

void expect_reads_back(const Url& url) {
  auto again = Url::parse(url.text);
  ASSERT_TRUE(again.ok()) << url.text;
  EXPECT_EQ(again->text, url.text);
  EXPECT_EQ(again->scheme, url.scheme);
  EXPECT_EQ(again->host, url.host);
  EXPECT_EQ(again->port, url.port);
  EXPECT_EQ(again->path, url.path);
}

// libcurl, which read addresses before, wrote the file addresses here as "file://(nil)".
TEST(UrlNormalForm, ReadsBackToTheSameFields) {
  for (const char* text : {"https://service.test/chat/room?id=4#latest", "HTTPS://service.test:443/./a/../b",
                           "http://[::1]:47801/", "kelbri://chat/x?y=1", "file:///etc/passwd", "file:///",
                           "file://localhost/", "file:///etc/..", "FILE:///a/.."}) {
    SCOPED_TRACE(text);
    auto url = Url::parse(text);
    if (url) expect_reads_back(*url);
  }
  const Url base = Url::parse("https://service.test/a/b").value();
  for (const char* reference : {"../c?q", "file:///etc/..?x", "//other.test/x"}) {
    SCOPED_TRACE(reference);
    auto joined = base.join(reference);
    if (joined) expect_reads_back(*joined);
  }
}

// libcurl read up to a NUL and took the rest as never there.
TEST(UrlNormalForm, NulDropsNothing) {
  const Url base = Url::parse("kelbri://chat/").value();
  Result<Url> urls[] = {Url::parse("https://service.test/\0evil"s), base.join("/x\0evil"s)};
  for (auto& url : urls) {
    if (!url) continue;
    EXPECT_NE(url->text.find("evil"), std::string::npos) << url->text;
    expect_reads_back(*url);
  }
}

}  // namespace
}  // namespace shell
