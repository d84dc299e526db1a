// The opener: which URLs open_url hands to the system, its refusals, and the link-click option.
#include <gtest/gtest.h>

#include "config/permissions/authority.hpp"
#include "shell/page/scripts.hpp"
#include "shell/plugins/opener/plugin.hpp"
#include "tests/support/page_scripts.hpp"
#include "tests/support/plugin_call.hpp"

namespace shell::plugins {
namespace {

// The opener scope from the program's authority, built once. at() throws if the grant holds no
// opener scope.
const acl::Scope& program_scope() {
  static const acl::Authority authority = kelbri::config::build_command_authority();
  return authority.grant.plugin_scopes.at("opener");
}

// check matches the whole URL against each "url" pattern, case-sensitively, with '*' also standing
// for nothing. Naming any program refuses the call, and the refusal then ends with "with
// <program>".
TEST(OpenerScope, TheProgramsScopeOpensWebMailAndPhoneLinksOnlyWithTheDefaultHandler) {
  struct Case {
    const char* url;
    const char* program;  // nullptr: the default handler
    const char* refusal;  // nullptr: opened
  };
  const Case cases[] = {
      {"https://kelbri.chat/rooms/1?x=1#y", nullptr, nullptr},
      {"http://127.0.0.1:8080/", nullptr, nullptr},
      {"mailto:team@kelbri.chat", nullptr, nullptr},
      {"tel:+4930123456", nullptr, nullptr},
      {"https://", nullptr, nullptr},  // '*' also stands for nothing
      {"ftp://x", nullptr, "Not allowed to open url ftp://x"},
      {"file:///etc/passwd", nullptr, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", nullptr, "Not allowed to open url javascript:alert(1)"},
      {"HTTPS://kelbri.chat/", nullptr, "Not allowed to open url HTTPS://kelbri.chat/"},  // case-sensitive
      {"https:kelbri.chat", nullptr, "Not allowed to open url https:kelbri.chat"},
      {" https://kelbri.chat/", nullptr, "Not allowed to open url  https://kelbri.chat/"},  // whole URL
      {"", nullptr, "Not allowed to open url "},
      {"https://kelbri.chat/", "firefox", "Not allowed to open url https://kelbri.chat/ with firefox"},
      {"mailto:a@b.c", "/usr/bin/mutt", "Not allowed to open url mailto:a@b.c with /usr/bin/mutt"},
      {"ftp://x", "lftp", "Not allowed to open url ftp://x with lftp"},
  };
  const OpenerScope scope(program_scope());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A program is passed by pointer only when the case names one; a null pointer means the
    // default handler.
    std::string program = c.program ? c.program : "";
    Status status = scope.check(c.url, c.program ? &program : nullptr);
    if (c.refusal) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.refusal);
    } else {
      EXPECT_TRUE(status) << status.error().message;
    }
  }
}

// A denied pattern overrides an allowed one. Allowed values count only when they are objects whose
// "url" is a text, so a bare string, a "path" object and a numeric url open nothing.
TEST(OpenerScope, ADeniedValueWinsAndValuesWithoutAUrlTextAreIgnored) {
  acl::Scope scope;
  scope.allowed = {Json{{"url", "https://*"}}, Json("http://*"), Json{{"path", "*"}}, Json{{"url", 7}}};
  scope.denied = {Json{{"url", "https://evil.test/*"}}};
  const OpenerScope opener(scope);
  EXPECT_TRUE(opener.check("https://kelbri.chat/", nullptr));
  EXPECT_FALSE(opener.check("https://evil.test/x", nullptr));
  EXPECT_FALSE(opener.check("http://kelbri.chat/", nullptr));          // a bare text is no {"url": ...} value
  EXPECT_FALSE(OpenerScope().check("https://kelbri.chat/", nullptr));  // no scope opens nothing
}

// A context holding the program's authority and the page scripts of core, deep-link and opener, so
// the plugin is built as it is in the program.
Context opener_context() {
  Context ctx = testing::plugin_context();
  ctx.authority = kelbri::config::build_command_authority();
  for (const char* owner : {"core", "deep-link", "opener"}) ctx.global_scripts.push_back({owner, page::script(owner)});
  return ctx;
}

// Scope refusals and argument errors both come back as handled calls with ok false and the message
// as the value. url must be a text, and with, when present, must be a text too.
TEST(OpenerPlugin, RefusesOutsideTheScopeAndBadArgumentsBeforeAnythingRuns) {
  App app = testing::build_app(opener({}), opener_context());
  struct Case {
    Json args;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"url", "ftp://x"}}, "Not allowed to open url ftp://x"},
      {{{"url", "https://kelbri.chat/"}, {"with", "firefox"}},
       "Not allowed to open url https://kelbri.chat/ with firefox"},
      {Json::object(), "invalid args for command open_url: expected `url` and an optional `with`"},
      {{{"url", 5}}, "invalid args for command open_url: expected `url` and an optional `with`"},
      {{{"url", "https://kelbri.chat/"}, {"with", 1}},
       "invalid args for command open_url: expected `url` and an optional `with`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answered = testing::call_plugin(app, "opener", "open_url", c.args);
    ASSERT_TRUE(answered.handled);
    EXPECT_EQ(answered.ok, false);
    EXPECT_EQ(answered.value, c.refusal);
  }
}

// reveal_item_in_dir needs a non-empty list of text paths. A relative or missing path is refused
// as not found, and open_path is not handled as a command.
TEST(OpenerPlugin, RevealNeedsExistingAbsolutePathsAndOpenPathIsNotACommand) {
  App app = testing::build_app(opener({}), opener_context());
  struct Case {
    Json args;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"paths", Json::array({"/no/such/kelbri-file"})}}, "No such file or directory: /no/such/kelbri-file"},
      {{{"paths", Json::array({"relative.txt"})}}, "No such file or directory: relative.txt"},
      {{{"paths", Json::array()}}, "invalid args for command reveal_item_in_dir: expected `paths`, a list of paths"},
      {{{"paths", "/tmp"}}, "invalid args for command reveal_item_in_dir: expected `paths`, a list of paths"},
      {{{"paths", Json::array({"/tmp", 3})}}, "invalid args for command reveal_item_in_dir: a path is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answered = testing::call_plugin(app, "opener", "reveal_item_in_dir", c.args);
    ASSERT_TRUE(answered.handled);
    EXPECT_EQ(answered.ok, false);
    EXPECT_EQ(answered.value, c.refusal);
  }
  EXPECT_FALSE(testing::call_plugin(app, "opener", "open_path", {{"path", "/tmp"}}).handled);
}

// With the option on, the page gets the opener's script after the shell's own. With it off, the
// page gets only the shell's script, whose source contains the page key.
TEST(OpenerPlugin, TheLinkClickOptionDecidesWhetherTheLinkHandlerReachesThePages) {
  // The deep-link plugin is not registered here: its script stays out either way.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(opener({.open_links_on_click = on}));
    auto page = testing::page_of(std::move(plugins), opener_context());
    // Two scripts with the option on, the shell's and the opener's; one with it off.
    ASSERT_EQ(page.scripts.size(), on ? 2u : 1u);
    EXPECT_NE(page.scripts[0].source.find(page.key), std::string::npos);  // the shell's own
    if (on) {
      EXPECT_EQ(page.scripts[1].source, page::script("opener"));
    }
  }
  // The plugin leaves the context as it was built.
  App off = testing::build_app(opener({.open_links_on_click = false}), opener_context());
  // Compared with a freshly built opener_context(), which produces the same script list on every
  // call.
  EXPECT_EQ(off.context().global_scripts, opener_context().global_scripts);
}

}  // namespace
}  // namespace shell::plugins
