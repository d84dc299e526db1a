/*
 * Tests Updater::download against a local HTTPS release server whose certificate comes from a test
 * CA. A real minisign key pair, made once per suite, signs a package of just over 1 MiB. Each case
 * sets the server's routes, builds an Update by hand that points at one route, and compares the
 * returned bytes with the package or the error with the expected text. Further tests cover failed
 * signature checks, request headers, and a download taken from what check() found.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/https_server.hpp"
#include "shell/plugins/updater/updater.hpp"

namespace shell::updater {
namespace {

using kelbri::test::ReleaseServer;
using kelbri::test::TempDir;
using kelbri::test::TestCerts;
using Json = shell::Json;

// Standard base64 with = padding, three input bytes to four characters; the single byte M becomes
// TQ==.
std::string base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Going through unsigned char keeps bytes above 127 from sign-extending into the upper bits of
    // n.
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += abc[n >> 18];
    out += abc[(n >> 12) & 63];
    out += i + 1 < in.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[n & 63] : '=';
  }
  return out;
}

// A minisign key pair made with the minisign tool.
struct Signer {
  // -W makes a key without a password so that signing needs no input; the whole .pub file text is
  // base64-encoded to form the pubkey setting.
  explicit Signer(const TempDir& dir, const std::string& name) : sec(dir / (name + ".key")) {
    const auto pub = dir / (name + ".pub");
    if (kelbri::test::run({"/usr/bin/minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}) != 0) {
      throw std::runtime_error("minisign -G failed");
    }
    pubkey = base64(kelbri::test::read_file(pub));
  }
  // The base64 signature text of a file.
  std::string sign(const std::filesystem::path& file) const {
    if (kelbri::test::run({"/usr/bin/minisign", "-S", "-s", sec.string(), "-m", file.string()}) != 0) {
      throw std::runtime_error("minisign -S failed");
    }
    // minisign writes the signature beside the file as file.minisig; its whole text is encoded the
    // same way as the public key.
    return base64(kelbri::test::read_file(file.string() + ".minisig"));
  }
  std::filesystem::path sec;
  std::string pubkey;
};

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    certs_ = std::make_unique<TestCerts>();
    server_ = std::make_unique<ReleaseServer>(*certs_);
    key_ = std::make_unique<Signer>(*dir_, "update");
    other_key_ = std::make_unique<Signer>(*dir_, "other");
    // 1 MiB + 3 bytes of varied content: several chunks, not a multiple of any buffer size.
    package_.resize((1 << 20) + 3);
    // Multiplying each index and shifting gives bytes that vary along the file, so a lost,
    // repeated or shifted chunk shows in the comparison.
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>((i * 2654435761u) >> 13);
    kelbri::test::write_file(package_file(), package_);
    // signature_ is key_'s signature of the package and the default signature of update().
    signature_ = key_->sign(package_file());
  }
  static void TearDownTestSuite() {
    // The server goes before the certificates it was made from; the directory holding the key
    // files goes last.
    server_.reset();
    certs_.reset();
    key_.reset();
    other_key_.reset();
    dir_.reset();
  }
  // Clearing recorded requests limits each test's header and request-count checks to its own
  // requests.
  void SetUp() override { server_->clear_requests(); }

  static std::filesystem::path package_file() { return *dir_ / "KELBRI-0.22.0-setup.exe"; }

  static Updater updater() {
    UpdaterConfig c;
    // current_version also appears in the User-Agent that RequestHeaders checks; ca_file is what
    // makes the test CA trusted.
    c.settings = {{"endpoints", {server_->url("/latest.json")}}, {"pubkey", key_->pubkey}};
    c.current_version = "0.21.0";
    c.target = {"windows", "x86_64", BundleType::nsis};
    c.ca_file = certs_->ca().string();
    return Updater::create(std::move(c)).value();
  }
  // Builds the Update directly, with no check; by default it carries the package's good signature.
  static Update update(const std::string& path, std::string signature = signature_) {
    Update u;
    u.version = "0.22.0";
    u.download_url = server_->url(path);
    u.signature = std::move(signature);
    return u;
  }
  static std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<TestCerts> certs_;
  static inline std::unique_ptr<ReleaseServer> server_;
  static inline std::unique_ptr<Signer> key_, other_key_;
  static inline std::string package_, signature_;
};

TEST_F(Download, Cases) {
  const Json body = {{"body_file", package_file().string()}};
  // with merges extra fields into the base route, so each variant still serves the package file.
  auto with = [&body](Json extra) {
    Json r = body;
    r.update(extra);
    return r;
  };
  struct Case {
    const char* name;
    std::string path;
    std::string error;  // empty: the whole package comes back
  };
  // chunked-longer sends chunked framing with a Content-Length of 16, yet the whole package
  // arrives; cut-short announces twice the real size and absurd-length 2^62 bytes, both ending in
  // a body error; loop redirects to itself and to-http to plain http, both refused; nothing-here
  // has no route and gets 404.
  server_->set_routes({
      {"/pkg", body},
      {"/redirect", {{"status", 302}, {"headers", {{"Location", "/moved/pkg"}}}, {"body", "moved"}}},
      {"/moved/pkg", body},
      {"/chunked-longer", with({{"framing", "chunked"}, {"content_length", 16}})},
      {"/close-delimited", with({{"framing", "close"}})},
      {"/cut-short", with({{"content_length", package_.size() * 2}})},
      {"/absurd-length", with({{"content_length", std::int64_t{1} << 62}})},
      {"/teapot", {{"status", 418}}},
      {"/unknown-status", {{"status", 599}, {"body", "odd"}}},
      {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
      {"/to-http", {{"status", 301}, {"headers", {{"Location", "http://127.0.0.1/pkg"}}}}},
  });
  const Case cases[] = {
      {"with Content-Length", "/pkg", ""},
      {"redirect followed", "/redirect", ""},
      {"body larger than Content-Length says", "/chunked-longer", ""},
      {"without Content-Length", "/close-delimited", ""},
      {"404", "/nothing-here", "`Download request failed with status: 404 Not Found`"},
      {"418", "/teapot", "`Download request failed with status: 418 I'm a teapot`"},
      {"unknown status", "/unknown-status", "`Download request failed with status: 599 <unknown status code>`"},
      {"body cut short", "/cut-short", "request or response body error for url (" + server_->url("/cut-short") + ")"},
      {"absurd Content-Length", "/absurd-length",
       "request or response body error for url (" + server_->url("/absurd-length") + ")"},
      {"redirect loop", "/loop", "error following redirect for url (" + server_->url("/loop") + ")"},
      {"redirect to plain http", "/to-http", "error following redirect for url (http://127.0.0.1/pkg)"},
  };
  const Updater u = updater();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = u.download(update(c.path));
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      // text() turns the bytes into a string so the 1 MiB comparison stays one true or false, not
      // a printed dump.
      EXPECT_TRUE(text(result.value()) == package_) << "got " << result.value().size() << " bytes";
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST_F(Download, OnlyAVerifiedPackageIsReturned) {
  TempDir dir;
  std::string tampered = package_;
  // Flipping one bit of the middle byte keeps the length, and the good signature of the original
  // no longer matches.
  tampered[tampered.size() / 2] ^= 1;
  kelbri::test::write_file(dir / "tampered", tampered);
  // other has the package's exact bytes, signed below with other_key_, so only the key differs
  // from the configured one.
  kelbri::test::write_file(dir / "other", package_);
  server_->set_routes({{"/tampered", {{"body_file", (dir / "tampered").string()}}},
                       {"/pkg", {{"body_file", package_file().string()}}}});
  const Updater u = updater();

  auto tampered_result = u.download(update("/tampered"));
  ASSERT_FALSE(tampered_result.ok());
  EXPECT_EQ(tampered_result.error().message, "The signature verification failed");

  auto other_key = u.download(update("/pkg", other_key_->sign(dir / "other")));
  ASSERT_FALSE(other_key.ok());
  EXPECT_EQ(other_key.error().message, "The signature was created with a different key than the one provided");
}

TEST_F(Download, RequestHeaders) {
  server_->set_routes({{"/pkg", {{"body_file", package_file().string()}}}});
  const Updater u = updater();
  ASSERT_TRUE(u.download(update("/pkg")).ok());
  Update custom = update("/pkg");
  // The lowercase accept takes the place of the default Accept, since one value is expected, and
  // X-Channel is sent as given.
  custom.headers = {{"accept", "application/x-msdownload"}, {"X-Channel", "stable"}};
  ASSERT_TRUE(u.download(custom).ok());

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  using kelbri::test::header;
  using Values = std::vector<std::string>;
  EXPECT_EQ(header(requests[0], "Accept"), Values{"application/octet-stream"});
  EXPECT_EQ(header(requests[0], "User-Agent"), Values{"kelbri-updater/0.21.0"});
  EXPECT_EQ(header(requests[1], "Accept"), Values{"application/x-msdownload"});
  EXPECT_EQ(header(requests[1], "X-Channel"), Values{"stable"});
}

TEST_F(Download, FromACheckedManifest) {
  // The entry sits under windows-x86_64, a fallback key of the nsis target, and carries the
  // package's real signature, so the download verifies.
  server_->set_routes(
      {{"/latest.json",
        {{"body", Json{{"version", "0.22.0"},
                       {"platforms", {{"windows-x86_64", {{"url", server_->url("/pkg")}, {"signature", signature_}}}}}}
                      .dump()}}},
       {"/pkg", {{"body_file", package_file().string()}}}});
  const Updater u = updater();
  auto found = u.check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found.value());
  auto bytes = u.download(*found.value());
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_TRUE(text(bytes.value()) == package_);
}

}  // namespace
}  // namespace shell::updater
