/*
 * Tests two matching layers of the access-control code. Pattern matches a whole subject
 * case-sensitively, with '*' standing for any run of characters, including none, and no other
 * special characters. Grant maps a command to allowed entries, each holding window and web-view
 * label patterns plus a local flag or a remote URL pattern. resolve returns pointers to the
 * allowed entries that fit a call, in list order, and admits agrees with that list being
 * non-empty. A denied list for the command empties the result.
 */
#include "shell/core/acl.hpp"

#include <gtest/gtest.h>

namespace {

using shell::acl::CallOrigin;
using shell::acl::Grant;
using shell::acl::GrantEntry;
using shell::acl::Pattern;

TEST(Pattern, MatchesWholeTextWithStarsOnly) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool match;
  };
  // Literals between stars each need characters of their own. "a*a" fails on "a" because prefix
  // and suffix would share it, and "a*b*b*c" fails on "abc" for want of a second b. In "a*b*c" vs
  // "abcbc" the last literal is anchored at the end, so the final c is used.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/thing at all", true},
      {"**", "", true},
      {"https://*", "https://app.example/chat?q=1#x", true},
      {"https://*", "https://", true},
      {"https://*", "http://app.example/", false},
      {"https://*", "HTTPS://app.example/", false},
      {"https://*", " https://app.example/", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"tel:*", "tel", false},
      {"a*a", "a", false},  // the two ends may not share a character
      {"a*a", "aa", true},
      {"*ab", "aab", true},
      {"*ab", "abx", false},
      {"a*b", "axc", false},
      {"ab*", "aab", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcbc", true},
      {"a*bb*c", "abbc", true},
      {"a*bb*c", "abXbc", false},
      {"*a*a*", "xa", false},  // each inner literal needs its own characters
      {"*a*a*", "aa", true},
      {"a*b*b*c", "abc", false},
      {"*/*", "a/b/c", true},
      {"*/*", "abc", false},
  };
  for (const Case& c : cases) {
    Pattern p(c.pattern);
    EXPECT_EQ(p.matches(c.subject), c.match) << '"' << c.pattern << "\" vs \"" << c.subject << '"';
    // text() hands back the pattern exactly as given, stars included.
    EXPECT_EQ(p.text(), c.pattern);
  }
}

GrantEntry entry(std::vector<const char*> windows, std::vector<const char*> webviews = {},
                 const char* remote = nullptr) {
  GrantEntry e;
  for (const char* w : windows) e.windows.emplace_back(w);
  for (const char* w : webviews) e.webviews.emplace_back(w);
  if (remote) {
    e.local = false;
    e.remote_url.emplace(remote);
  }
  return e;
}

TEST(GrantResolve, OriginKindAndLabels) {
  Grant g;
  // All entries sit in allowed, so these cases test window, web-view and origin fit alone, never
  // refusal.
  g.allowed["plugin:x|local"].push_back(entry({"main"}));
  g.allowed["plugin:x|remote"].push_back(entry({"main"}, {}, "https://partner.example/*"));
  g.allowed["plugin:x|webview"].push_back(entry({"settings"}, {"main"}));
  g.allowed["plugin:x|wild"].push_back(entry({"pop-*"}));

  // The flag is the call's local/remote kind and the string its URL. For local calls the URL is
  // not matched against anything shown here.
  const CallOrigin local{true, "https://app.example/"};
  const CallOrigin partner{false, "https://partner.example/page"};
  const CallOrigin stranger{false, "https://evil.example/"};
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    const CallOrigin* origin;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:x|local", "main", "main", &local, true},
      {"plugin:x|local", "main", "main", &partner, false},  // local entry, remote call
      {"plugin:x|remote", "main", "main", &partner, true},
      {"plugin:x|remote", "main", "main", &stranger, false},
      {"plugin:x|remote", "main", "main", &local, false},   // remote entry, local call
      {"plugin:x|webview", "other", "main", &local, true},  // web-view label suffices
      {"plugin:x|webview", "settings", "other", &local, true},
      {"plugin:x|webview", "other", "other", &local, false},
      {"plugin:x|wild", "pop-1", "x", &local, true},
      {"plugin:x|wild", "pop", "x", &local, false},
      {"plugin:x|missing", "main", "main", &local, false},
  };
  for (const Case& c : cases) {
    // Both calls run on every case, so a divergence between resolve and admits shows up as its own
    // failure.
    EXPECT_EQ(!g.resolve(c.command, c.window, c.webview, *c.origin).empty(), c.admitted)
        << c.command << " window " << c.window << " webview " << c.webview;
    EXPECT_EQ(g.admits(c.command, c.window, c.webview, *c.origin), c.admitted)
        << c.command << " window " << c.window << " webview " << c.webview;
  }
}

TEST(GrantResolve, DeniedListRefusesAndMatchesKeepListOrder) {
  Grant g;
  // Entry 0 ("other") does not fit window "main"; entries 1 ("main") and 2 ("*") both do. The
  // result must hold exactly those two, in list order.
  auto& list = g.allowed["plugin:x|cmd"];
  list.push_back(entry({"other"}));
  list.push_back(entry({"main"}));
  list.push_back(entry({"*"}));
  auto found = g.resolve("plugin:x|cmd", "main", "main", {true, ""});
  ASSERT_EQ(found.size(), 2u);
  // resolve returns addresses inside this vector. Growing the list after resolving could move the
  // entries and leave found dangling.
  EXPECT_EQ(found[0], &list[1]);
  EXPECT_EQ(found[1], &list[2]);

  // This denied entry names window "nobody", yet it still empties the result for a call from
  // "main".
  g.denied["plugin:x|cmd"].push_back(entry({"nobody"}));
  EXPECT_TRUE(g.resolve("plugin:x|cmd", "main", "main", {true, ""}).empty());
}

}  // namespace
