/*
 * Tests Updater::check against a local HTTPS release server: which manifest versions count as an
 * update, which platform entry is picked, the error text of each failure, the order endpoints are
 * tried in, placeholders in endpoint URLs, and refusal of servers it cannot verify. Each check
 * builds a fresh Updater from config(), so endpoints and target can vary per case. The last two
 * tests cover failures of Updater::create and the parsing of UpdaterSettings.
 */
#include "shell/plugins/updater/updater.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fixtures/https_server.hpp"

namespace shell::updater {
namespace {

using kelbri::test::ReleaseServer;
using kelbri::test::TestCerts;
using Json = shell::Json;

// The nsis target falls back from windows-x86_64-nsis to windows-x86_64; the linux target has no
// bundle type and only linux-x86_64.
const Target kWindows{"windows", "x86_64", BundleType::nsis};
const Target kLinux{"linux", "x86_64", BundleType::none};

class Check : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = std::make_unique<TestCerts>();
    server_ = std::make_unique<ReleaseServer>(*certs_);
  }
  static void TearDownTestSuite() {
    server_.reset();
    certs_.reset();
  }
  void SetUp() override { server_->clear_requests(); }

  static UpdaterConfig config(std::vector<std::string> endpoints, Target target = kWindows) {
    UpdaterConfig c;
    c.settings = {{"endpoints", endpoints}, {"pubkey", "cHVia2V5"}, {"windows", {{"installMode", "passive"}}}};
    c.current_version = "0.21.0";
    // app_name and args are copied into each Update found, as UpdateCarriesManifestAndSettings
    // checks.
    c.app_name = "KELBRI";
    c.args = {"/opt/kelbri/kelbri"};
    c.target = target;
    c.ca_file = certs_->ca().string();
    return c;
  }
  static shell::Result<std::optional<Update>> check(std::vector<std::string> endpoints, Target target = kWindows) {
    auto updater = Updater::create(config(std::move(endpoints), target));
    // A create failure comes back as the check's error, so one Result carries failures of either
    // step.
    if (!updater) return updater.error();
    return updater->check();
  }
  // The signature sig plus path tells which platform entry was chosen, e.g. sig/nsis.exe for
  // /nsis.exe.
  static Json platform(const std::string& path) { return {{"url", url(path)}, {"signature", "sig" + path}}; }
  static std::string url(const std::string& path) { return server_->url(path); }
  static Json json_route(const Json& body) {
    return {{"headers", {{"Content-Type", "application/json"}}}, {"body", body.dump()}};
  }

  static inline std::unique_ptr<TestCerts> certs_;
  static inline std::unique_ptr<ReleaseServer> server_;
};

TEST_F(Check, ManifestCases) {
  // route is what /latest.json serves; an empty version expects no update, a non-empty error is
  // compared as a prefix, and any non-empty endpoint only swaps in a closed port.
  struct Case {
    const char* name;
    Json route;  // the answer at /latest.json
    Target target = kWindows;
    std::string version = "";  // of the update; empty for none
    std::string download = "";
    std::string error = "";  // a prefix of the failure text
    std::string endpoint = "";
  };
  // The target's key order decides: windows-x86_64-nsis wins over windows-x86_64, linux uses its
  // own key, top-level url and signature serve when there is no platforms object, and a manifest
  // with no usable key fails even though its version 0.1.0 is older than 0.21.0.
  const Json nsis = {{"windows-x86_64-nsis", platform("/nsis.exe")}};
  // Equal, older and 0.21.0-rc.1 give no update; v0.22.0 comes back as 0.22.0; 0.22.0-beta.1
  // counts as newer; 0.21.0+1 is reported as an update though its numbers equal the current ones;
  // 204 gives none, 404 and 500 a fetch error, HTML a parse error.
  const Case cases[] = {
      {"equal version", json_route({{"version", "0.21.0"}, {"platforms", nsis}})},
      {"leading v", json_route({{"version", "v0.22.0"}, {"platforms", nsis}}), kWindows, "0.22.0", "/nsis.exe"},
      {"pre-release above", json_route({{"version", "0.22.0-beta.1"}, {"platforms", nsis}}), kWindows, "0.22.0-beta.1",
       "/nsis.exe"},
      {"pre-release below", json_route({{"version", "0.21.0-rc.1"}, {"platforms", nsis}})},
      {"build metadata", json_route({{"version", "0.21.0+1"}, {"platforms", nsis}}), kWindows, "0.21.0+1", "/nsis.exe"},
      {"older", json_route({{"version", "0.20.9"}, {"platforms", nsis}})},
      {"only windows-x86_64",
       json_route({{"version", "0.22.0"},
                   {"platforms", {{"windows-x86_64", platform("/plain.exe")}, {"linux-x86_64", platform("/l")}}}}),
       kWindows, "0.22.0", "/plain.exe"},
      {"first key preferred",
       json_route({{"version", "0.22.0"},
                   {"platforms",
                    {{"windows-x86_64", platform("/plain.exe")}, {"windows-x86_64-nsis", platform("/nsis.exe")}}}}),
       kWindows, "0.22.0", "/nsis.exe"},
      {"own key on linux",
       json_route({{"version", "0.22.0"},
                   {"platforms", {{"windows-x86_64-nsis", platform("/nsis.exe")}, {"linux-x86_64", platform("/l")}}}}),
       kLinux, "0.22.0", "/l"},
      {"no usable key, older version",
       json_route({{"version", "0.1.0"}, {"platforms", {{"darwin-aarch64", platform("/mac")}}}}), kWindows, "", "",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"no usable key on linux", json_route({{"version", "0.22.0"}, {"platforms", nsis}}), kLinux, "", "",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"top-level url and signature",
       json_route({{"version", "0.22.0"}, {"url", url("/any.exe")}, {"signature", "sig/any.exe"}}), kWindows, "0.22.0",
       "/any.exe"},
      {"no url", json_route({{"version", "0.22.0"}}), kWindows, "", "",
       "the `url` field was not set on the updater response"},
      {"204", {{"status", 204}}},
      {"404",
       {{"status", 404}, {"body", "missing"}},
       kWindows,
       "",
       "",
       "Could not fetch a valid release JSON from the remote"},
      {"500", {{"status", 500}}, kWindows, "", "", "Could not fetch a valid release JSON from the remote"},
      {"not JSON", {{"body", "<html>latest</html>"}}, kWindows, "", "", "parse error at line 1, column 1"},
      {"unreachable", Json::object(), kWindows, "", "",
       "error sending request for url (https://127.0.0.1:", "unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_routes({{"/latest.json", c.route}});
    std::string endpoint = url("/latest.json");
    if (!c.endpoint.empty()) {
      // unused_port gives a port nothing listens on, so the request fails to connect; the message
      // holds that port, hence the prefix compare.
      endpoint = "https://127.0.0.1:" + std::to_string(kelbri::test::unused_port()) + "/latest.json";
    }
    auto result = check({endpoint}, c.target);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message.substr(0, c.error.size()), c.error) << result.error().message;
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message;
    if (c.version.empty()) {
      EXPECT_FALSE(result.value().has_value());
      continue;
    }
    ASSERT_TRUE(result.value().has_value());
    EXPECT_EQ(result.value()->version, c.version);
    EXPECT_EQ(result.value()->download_url, url(c.download));
    EXPECT_EQ(result.value()->signature, "sig" + c.download);
  }
}

TEST_F(Check, UnreachableEndpointIsNamed) {
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(kelbri::test::unused_port()) + "/latest.json";
  auto result = check({endpoint});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "error sending request for url (" + endpoint + ")");
}

TEST_F(Check, UpdateCarriesManifestAndSettings) {
  // The leading v is stripped from version, while raw_json keeps the manifest as served, extra
  // field included.
  const Json manifest = {{"version", "v0.22.0"},
                         {"notes", "Faster start"},
                         {"pub_date", "2024-05-01T12:00:00Z"},
                         {"platforms", {{"windows-x86_64-nsis", platform("/nsis.exe")}}},
                         {"extra", true}};
  server_->set_routes({{"/latest.json", json_route(manifest)}});
  int hooks = 0;
  UpdaterConfig c = config({url("/latest.json")});
  // installerArgs set on top of config() has to come back in u.settings.
  c.settings["windows"]["installerArgs"] = {"/D=C:\\KELBRI"};
  c.before_exit = [&hooks] { ++hooks; };
  auto updater = Updater::create(std::move(c));
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  auto result = updater->check();
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(result.value());
  const Update& u = *result.value();
  EXPECT_EQ(u.version, "0.22.0");
  EXPECT_EQ(u.current_version, "0.21.0");
  EXPECT_EQ(u.notes, "Faster start");
  // pub_date is read as UTC, 12:00 on the manifest's day.
  EXPECT_EQ(u.pub_date, Timestamp{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12}});
  EXPECT_EQ(u.download_url, url("/nsis.exe"));
  EXPECT_EQ(u.signature, "sig/nsis.exe");
  EXPECT_EQ(u.raw_json, manifest);
  EXPECT_EQ(u.settings.endpoints, std::vector<std::string>{url("/latest.json")});
  EXPECT_EQ(u.settings.pubkey, "cHVia2V5");
  EXPECT_EQ(u.settings.windows.install_mode, "passive");
  EXPECT_EQ(u.settings.windows.installer_args, std::vector<std::string>{"/D=C:\\KELBRI"});
  EXPECT_EQ(u.app_name, "KELBRI");
  EXPECT_EQ(u.args, std::vector<std::string>{"/opt/kelbri/kelbri"});
  EXPECT_TRUE(u.headers.empty());
  // Headers, proxy, no_proxy and timeout stay unset when the settings give none.
  EXPECT_FALSE(u.proxy);
  EXPECT_FALSE(u.no_proxy);
  EXPECT_FALSE(u.timeout);
  ASSERT_TRUE(u.before_exit);
  // before_exit is carried into the Update, and calling it runs the configured hook once.
  u.before_exit();
  EXPECT_EQ(hooks, 1);
}

TEST_F(Check, SendsAcceptAndUserAgent) {
  server_->set_routes({{"/latest.json", {{"status", 204}}}});
  // Even a 204 means exactly one request, with the JSON Accept and a User-Agent carrying the
  // current version.
  ASSERT_TRUE(check({url("/latest.json")}).ok());
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  using Values = std::vector<std::string>;
  EXPECT_EQ(kelbri::test::header(requests[0], "Accept"), Values{"application/json"});
  EXPECT_EQ(kelbri::test::header(requests[0], "User-Agent"), Values{"kelbri-updater/0.21.0"});
}

TEST_F(Check, ReplacesPlaceholders) {
  server_->set_routes(
      {{"/windows/x86_64/0.21.0/nsis", {{"status", 204}}}, {"/linux-x86_64/unknown?v=0.21.0", {{"status", 204}}}});
  // Trace for the windows target: {{target}}/{{arch}}/{{current_version}}/{{bundle_type}} becomes
  // /windows/x86_64/0.21.0/nsis.
  ASSERT_TRUE(check({url("/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}")}).ok());
  // Percent-encoded braces are replaced too; for the linux target, bundle type none is written as
  // unknown, giving /linux-x86_64/unknown?v=0.21.0.
  ASSERT_TRUE(
      check({url("/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D?v=%7B%7Bcurrent_version%7D%7D")}, kLinux)
          .ok());
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].at("path"), "/windows/x86_64/0.21.0/nsis");
  EXPECT_EQ(requests[1].at("path"), "/linux-x86_64/unknown?v=0.21.0");
}

TEST_F(Check, EndpointsInOrder) {
  // down points at a port nothing listens on, so a request there fails to connect.
  const std::string down = "https://127.0.0.1:" + std::to_string(kelbri::test::unused_port()) + "/latest.json";
  const Json good = json_route({{"version", "0.22.0"}, {"platforms", {{"windows-x86_64", platform("/a.exe")}}}});
  server_->set_routes({{"/good", good},
                       {"/no-url", json_route({{"version", "0.22.0"}})},
                       {"/html", {{"body", "<html/>"}}},
                       {"/empty", {{"status", 204}}}});

  // A failed request is remembered, and forgotten once a later endpoint gives a manifest.
  auto after_down = check({down, url("/missing"), url("/good")});
  ASSERT_TRUE(after_down.ok()) << after_down.error().message;
  // /good is the third endpoint; its a.exe comes back although both endpoints before it failed.
  EXPECT_EQ(after_down.value()->download_url, url("/a.exe"));

  // A manifest without url does not end the check; the next endpoint is tried and its update
  // returned.
  auto after_bad_manifest = check({url("/no-url"), url("/good")});
  ASSERT_TRUE(after_bad_manifest.ok()) << after_bad_manifest.error().message;
  EXPECT_TRUE(after_bad_manifest.value().has_value());

  // A non-success status leaves the remembered error in place.
  auto down_then_404 = check({down, url("/missing")});
  ASSERT_FALSE(down_then_404.ok());
  // The reported error is the connection failure at the first endpoint, not the later 404.
  EXPECT_EQ(down_then_404.error().message, "error sending request for url (" + down + ")");

  // With /good first the check never reaches /no-url, so the missing url there cannot fail it.
  auto bad_manifest_last = check({url("/good"), url("/no-url")});
  EXPECT_TRUE(bad_manifest_last.ok()) << "stops at the first manifest";

  // From here only the next two checks are recorded; the parse error at /html and the 204 at
  // /empty each end their check, so /good is never requested.
  server_->clear_requests();
  // A body that is not JSON, or a 204, ends the check at once.
  EXPECT_FALSE(check({url("/html"), url("/good")}).ok());
  auto empty = check({url("/empty"), url("/good")});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value().has_value());
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].at("path"), "/html");
  EXPECT_EQ(requests[1].at("path"), "/empty");
}

TEST_F(Check, RejectsServersItCannotVerify) {
  ReleaseServer other_ca(*certs_, "other");
  ReleaseServer wrong_host(*certs_, "wrong-host");
  const Json ok = {{"/latest.json", {{"status", 204}}}};
  other_ca.set_routes(ok);
  wrong_host.set_routes(ok);
  server_->set_routes(ok);

  for (const ReleaseServer* s : {&other_ca, &wrong_host}) {
    auto result = check({s->url("/latest.json")});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "error sending request for url (" + s->url("/latest.json") + ")");
    // The certificate check fails before any HTTP request is sent, so neither server records one.
    EXPECT_TRUE(s->requests().empty());
  }

  // The test CA is trusted only through ca_file.
  UpdaterConfig c = config({url("/latest.json")});
  // The last check of this test shows that the failure comes from the cleared ca_file, not from
  // the server.
  c.ca_file.clear();
  auto without_ca = Updater::create(std::move(c)).value().check();
  ASSERT_FALSE(without_ca.ok());
  EXPECT_EQ(without_ca.error().message, "error sending request for url (" + url("/latest.json") + ")");
  EXPECT_TRUE(check({url("/latest.json")}).ok());
}

TEST_F(Check, PlainHttpIsRefused) {
  // Plain http fails while the request is built, before any connection, so the server records
  // nothing.
  auto result = check({"http://127.0.0.1:" + std::to_string(server_->port()) + "/latest.json"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "builder error for url (http://127.0.0.1:" + std::to_string(server_->port()) + "/latest.json)");
  EXPECT_TRUE(server_->requests().empty());
}

TEST(UpdaterCreate, Failures) {
  struct Case {
    Json settings;
    const char* version;
    Target target;
    const char* error;
  };
  // Null settings, settings without endpoints and an empty list share one message; the others are
  // a text instead of a list, an unknown installMode, an empty operating system and a version of
  // two numbers.
  const Case cases[] = {
      {nullptr, "0.21.0", kWindows, "Updater does not have any endpoints set."},
      {{{"pubkey", "k"}}, "0.21.0", kWindows, "Updater does not have any endpoints set."},
      {{{"endpoints", Json::array()}}, "0.21.0", kWindows, "Updater does not have any endpoints set."},
      {{{"endpoints", "https://x.invalid/"}},
       "0.21.0",
       kWindows,
       "invalid updater settings: `endpoints` must be a list of texts"},
      {{{"endpoints", {"https://x.invalid/"}}, {"windows", {{"installMode", "silent"}}}},
       "0.21.0",
       kWindows,
       "invalid updater settings: unknown `installMode` silent, expected `passive`, `basicUi` or `quiet`"},
      {{{"endpoints", {"https://x.invalid/"}}},
       "0.21.0",
       Target{"", "x86_64", BundleType::none},
       "the updater does not support this operating system or processor"},
      {{{"endpoints", {"https://x.invalid/"}}},
       "0.21",
       kWindows,
       "invalid version `0.21`: expected three dot-separated numbers MAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    UpdaterConfig config;
    config.settings = c.settings;
    config.current_version = c.version;
    config.target = c.target;
    auto updater = Updater::create(std::move(config));
    ASSERT_FALSE(updater.ok()) << c.error;
    EXPECT_EQ(updater.error().message, c.error);
  }
}

TEST(UpdaterSettings, Windows) {
  // Null settings give the defaults: installMode passive and no installer arguments.
  auto defaults = UpdaterSettings::from_json(nullptr);
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->windows.install_mode, "passive");
  EXPECT_TRUE(defaults->windows.installer_args.empty());

  const Json json = {{"endpoints", {"https://a.invalid/", "https://b.invalid/"}},
                     {"pubkey", "KEY"},
                     {"windows", {{"installMode", "basicUi"}, {"installerArgs", {"/x", "/y"}}}}};
  auto s = UpdaterSettings::from_json(&json);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->endpoints, (std::vector<std::string>{"https://a.invalid/", "https://b.invalid/"}));
  EXPECT_EQ(s->pubkey, "KEY");
  EXPECT_EQ(s->windows.install_mode, "basicUi");
  EXPECT_EQ(s->windows.installer_args, (std::vector<std::string>{"/x", "/y"}));
}

}  // namespace
}  // namespace shell::updater
