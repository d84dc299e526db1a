// The deep-link plugin: which first-start argument becomes the current link, and links that
// arrive while the program runs.
#include <gtest/gtest.h>

#include "shell/plugins/deep-link/plugin.hpp"
#include "tests/support/plugin_call.hpp"

namespace shell::plugins {
namespace {

// One desktop entry naming the scheme "kelbri". The scheme list is an array; the bad-settings
// cases show that a plain string there fails the build.
const Json kSettings = {{"desktop", {{"schemes", {"kelbri"}}}}};

// Places the settings under the "deep-link" key of the plugin context that the builder reads.
Context with_settings(const Json& settings) { return testing::plugin_context({{"deep-link", settings}}); }

// The first argument stands for the program, and get_current answers an array holding the link, or
// null. A link becomes current only when exactly one argument follows and it starts with a
// configured scheme and ':'. Two links, a flag before the link, an unknown or longer scheme, or a
// bare word all give null.
TEST(DeepLink, OnlyASingleArgumentOfAConfiguredSchemeIsRecorded) {
  struct Case {
    std::vector<std::string> args;
    Json current;
  };
  const Case cases[] = {
      {{"kelbri", "kelbri://rooms/42?invite=x#top"}, Json::array({"kelbri://rooms/42?invite=x#top"})},
      {{"kelbri", "KELBRI://rooms/42"}, Json::array({"KELBRI://rooms/42"})},  // schemes ignore case
      // Without an authority, an opaque path; links are kept as given, not encoded.
      {{"kelbri", "kelbri:room/42"}, Json::array({"kelbri:room/42"})},
      {{"kelbri", "kelbri:/room/42"}, Json::array({"kelbri:/room/42"})},
      {{"kelbri", "kelbri:room 42"}, Json::array({"kelbri:room 42"})},
      {{"kelbri", "kelbri:caf\xc3\xa9"}, Json::array({"kelbri:caf\xc3\xa9"})},
      {{"kelbri", "mailto:a@b"}, nullptr},
      {{"kelbri", "kelbri"}, nullptr},
      {{"kelbri", "//kelbri/room"}, nullptr},
      {{"kelbri", "1kelbri:room"}, nullptr},
      {{"kelbri"}, nullptr},
      {{"kelbri", "kelbri://a", "kelbri://b"}, nullptr},
      {{"kelbri", "--hidden", "kelbri://a"}, nullptr},
      {{"kelbri", "https://kelbri.chat/rooms/42"}, nullptr},
      {{"kelbri", "kelbrix://rooms/42"}, nullptr},
      {{"kelbri", "rooms/42"}, nullptr},
      {{"kelbri", "kelbri:"}, Json::array({"kelbri:"})},  // an empty path is still a URL
      {{"kelbri", ""}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.args).dump());
    // The app is built anew for each case, so no recorded link carries over into the next case.
    App app = testing::build_app(deep_link(), with_settings(kSettings), c.args);
    auto answered = testing::call_plugin(app, "deep-link", "get_current");
    ASSERT_TRUE(answered.handled);
    EXPECT_EQ(answered.ok, true);
    EXPECT_EQ(answered.value, c.current);
  }
}

// With no "deep-link" entry in the context, nothing is recorded. "desktop" may also be a list of
// entries whose schemes are combined. A non-object, a scheme list given as a string, or a non-text
// scheme makes build fail with a message naming the plugin.
TEST(DeepLink, WithoutSettingsNothingIsRecordedAndBadSettingsStopTheBuild) {
  App bare = testing::build_app(deep_link(), testing::plugin_context(), {"kelbri", "kelbri://rooms/1"});
  EXPECT_EQ(testing::call_plugin(bare, "deep-link", "get_current").value, nullptr);

  // Several desktop entries name several schemes.
  const Json several = {{"desktop", Json::array({{{"schemes", {"chat"}}}, {{"schemes", {"kelbri"}}}})}};
  App listed = testing::build_app(deep_link(), with_settings(several), {"kelbri", "kelbri://rooms/1"});
  EXPECT_EQ(testing::call_plugin(listed, "deep-link", "get_current").value, Json::array({"kelbri://rooms/1"}));

  for (const Json& bad :
       {Json("kelbri"), Json{{"desktop", {{"schemes", "kelbri"}}}}, Json{{"desktop", {{"schemes", {1}}}}}}) {
    SCOPED_TRACE(bad.dump());
    Builder builder;
    builder.plugin(deep_link());
    auto app = builder.build(with_settings(bad), std::make_unique<testing::FakeBackend>());
    // ASSERT comes before reading error(), which only a failed build holds.
    ASSERT_FALSE(app);
    EXPECT_TRUE(app.error().message.starts_with("failed to initialize plugin `deep-link`: invalid deep-link settings"))
        << app.error().message;
  }
}

// deep_link_open returns whether any argument was a link of a configured scheme. Matching links
// replace the current value as a whole and are raised in one event whose payload is their JSON
// array.
TEST(DeepLink, LinksArrivingWhileRunningBecomeCurrentAndAreRaised) {
  App app = testing::build_app(deep_link(), with_settings(kSettings), {"kelbri", "kelbri://first"});
  std::vector<std::string> raised;
  ASSERT_TRUE(app.listen("deep-link://new-url", [&](const App&, const Event& e) { raised.push_back(e.payload); }));

  // Neither an https URL nor a file path matches a configured scheme, so nothing is raised and the
  // first-start link stays current.
  EXPECT_FALSE(deep_link_open(app, {"https://kelbri.chat/", "/tmp/file"}));
  EXPECT_TRUE(raised.empty());
  EXPECT_EQ(testing::call_plugin(app, "deep-link", "get_current").value, Json::array({"kelbri://first"}));

  // Unlike at first start, several links and a non-link first argument are accepted here; only the
  // kelbri links are kept, in their order.
  EXPECT_TRUE(deep_link_open(app, {"/usr/bin/kelbri", "kelbri://a", "https://x/", "kelbri://b"}));
  EXPECT_EQ(raised, (std::vector<std::string>{R"(["kelbri://a","kelbri://b"])"}));
  EXPECT_EQ(testing::call_plugin(app, "deep-link", "get_current").value, Json::array({"kelbri://a", "kelbri://b"}));

  // Commands that are not granted are not built.
  for (const char* command : {"register", "unregister", "is_registered"})
    EXPECT_FALSE(testing::call_plugin(app, "deep-link", command).handled) << command;
}

// With no deep-link plugin registered, deep_link_open has nowhere to record the link and returns
// false.
TEST(DeepLink, OpeningWithoutThePluginDoesNothing) {
  Builder builder;
  auto app = builder.build(testing::plugin_context(), std::make_unique<testing::FakeBackend>());
  ASSERT_TRUE(app);
  EXPECT_FALSE(deep_link_open(*app, {"kelbri://a"}));
}

}  // namespace
}  // namespace shell::plugins
