// What pages get of the context's page scripts: the shell's own with this run's invoke key, and
// the scripts of registered plugins that want them, in the context's order.
#include <gtest/gtest.h>

#include "shell/page/scripts.hpp"
#include "shell/plugins/log/plugin.hpp"
#include "shell/plugins/opener/plugin.hpp"
#include "tests/support/page_scripts.hpp"

namespace shell {
namespace {

using testing::page_of;
using testing::StandIn;
using Sources = std::vector<std::string>;

Context context_of(std::vector<PageScript> scripts) {
  Context ctx;
  ctx.config.identifier = "com.kelbri.test";
  ctx.config.build.frontend = Url::parse("https://service.test/").value();
  ctx.global_scripts = std::move(scripts);
  return ctx;
}

std::vector<std::unique_ptr<Plugin>> stand_ins(const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  for (const auto& name : names) plugins.push_back(std::make_unique<StandIn>(name));
  return plugins;
}

TEST(PageScripts, TheKeyGoesIntoTheScriptTaggedAsTheShellsWhereverItStands) {
  // A plugin's script holding the placeholder keeps it; only the first placeholder is replaced.
  auto page =
      page_of(stand_ins({"a"}), context_of({{"a", "a(__KELBRI_INVOKE_KEY__)"},
                                            {kShellScript, "k(__KELBRI_INVOKE_KEY__, __KELBRI_INVOKE_KEY__)"}}));
  ASSERT_FALSE(page.key.empty());
  EXPECT_NE(page.key, "__KELBRI_INVOKE_KEY__");
  EXPECT_EQ(page.sources(), (Sources{"a(__KELBRI_INVOKE_KEY__)", "k(" + page.key + ", __KELBRI_INVOKE_KEY__)"}));
  for (const auto& script : page.scripts) EXPECT_TRUE(script.main_frame_only);
}

TEST(PageScripts, APageGetsTheScriptsOfRegisteredPluginsThatWantThemInTheContextsOrder) {
  const std::vector<PageScript> scripts = {{"b", "b"},       {kShellScript, "k"}, {"a", "a"},
                                           {"gone", "gone"}, {"shy", "shy"},      {"window", "window"}};
  struct Case {
    const char* what;
    std::vector<std::string> registered;
    Sources page;
  } cases[] = {
      // Registration order does not matter; "window" is a shell area, registered in every app.
      {"all registered", {"shy", "a", "b", "gone"}, {"b", "k", "a", "gone", "window"}},
      {"none registered", {}, {"k", "window"}},
      {"one missing", {"a", "shy"}, {"k", "a", "window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plugins = stand_ins(c.registered);
    // "shy" declines its script whenever it is registered.
    for (auto& p : plugins)
      if (p->name() == "shy") p = std::make_unique<StandIn>("shy", false);
    EXPECT_EQ(page_of(std::move(plugins), context_of(scripts)).sources(), c.page);
  }

  // Without the global interface the page gets none of them.
  Context off = context_of(scripts);
  off.config.app.with_global_api = false;
  EXPECT_TRUE(page_of(stand_ins({"a", "b"}), std::move(off)).scripts.empty());
}

// The plugins of the program that own page scripts, in src/lib/run.cpp's order, with the real
// log plugin and opener and stand-ins for the others.
std::vector<std::unique_ptr<Plugin>> program_plugins(bool links_on_click) {
  auto plugins = stand_ins({"single-instance", "deep-link"});
  plugins.push_back(plugins::log());
  for (auto name : {"updater", "notification", "window-state"}) plugins.push_back(std::make_unique<StandIn>(name));
  plugins.push_back(plugins::opener({.open_links_on_click = links_on_click}));
  return plugins;
}

// The build's seven, which the configuration carries (tests/unit/app/config_test.cpp).
TEST(PageScripts, TheBuildsSevenReachThePageInOrderAndTheOpenerCanLeaveItsOut) {
  const Sources owners = {"core", "deep-link", "log", "notification", "opener", "updater", "window-state"};
  const std::vector<PageScript> built(page::scripts().begin(), page::scripts().end());
  Sources tags;
  for (const auto& script : built) tags.emplace_back(script.owner);
  ASSERT_EQ(tags, owners);

  for (bool links_on_click : {true, false}) {
    SCOPED_TRACE(links_on_click);
    auto page = page_of(program_plugins(links_on_click), context_of(built));
    Sources expected;
    for (const auto& owner : owners) {
      if (owner == "opener" && !links_on_click) continue;
      std::string source(page::script(owner));
      if (owner == kShellScript) source.replace(source.find("__KELBRI_INVOKE_KEY__"), 21, page.key);
      expected.push_back(std::move(source));
    }
    EXPECT_EQ(page.sources(), expected);
  }
}

}  // namespace
}  // namespace shell
