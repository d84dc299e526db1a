/*
 * Assembles the shell context the program starts with, from compiled-in names and the build
 * settings. build_app_context fills the config with identity, the service URL as both dev and
 * frontend address, bundle icons and plugin settings. It then takes the caller's assets and adds
 * package data, the command authority, the window icon, page pattern, bundle type and global
 * scripts. A URL or version that fails to parse panics rather than returning an error.
 */
#include "config/context.hpp"

#include "config/permissions/authority.hpp"
#include "config/settings.hpp"
#include "shell/core/panic.hpp"
#include "shell/page/scripts.hpp"
#include "shell/plugins/updater/semver.hpp"
#include "shell/plugins/updater/target.hpp"

namespace kelbri::config {
namespace {

constexpr unsigned char kWindowIcon[] = {
#include "config/window_icon.inc"
};
// The included byte table must hold exactly 32 by 32 pixels of four bytes each, the size that
// default_window_icon reports.
static_assert(sizeof kWindowIcon == 32 * 32 * 4);

// Panics with the parser's message on failure, so a malformed compiled-in URL stops startup
// instead of yielding an empty address.
shell::Url parse_url(std::string_view text) {
  auto url = shell::Url::parse(text);
  if (!url) shell::panic(url.error().message);
  return std::move(url).value();
}

}  // namespace

shell::Image default_window_icon() {
  return {32, 32, std::vector<std::uint8_t>(std::begin(kWindowIcon), std::end(kWindowIcon))};
}

// Deep links register the single scheme kelbri; the updater gets one endpoint, the public key text
// and passive install mode on Windows.
std::map<std::string, shell::Json, std::less<>> plugin_settings(std::string_view update_endpoint,
                                                                std::string_view update_pubkey) {
  std::map<std::string, shell::Json, std::less<>> plugins;
  shell::Json schemes = shell::Json::array({"kelbri"});
  shell::Json desktop = {{"schemes", std::move(schemes)}};
  plugins["deep-link"] = {{"desktop", std::move(desktop)}};

  shell::Json updater = shell::Json::object();
  updater["endpoints"] = shell::Json::array({std::string(update_endpoint)});
  updater["pubkey"] = std::string(update_pubkey);
  updater["windows"] = {{"installMode", "passive"}};
  plugins["updater"] = std::move(updater);
  return plugins;
}

shell::Context build_app_context(shell::Assets assets) {
  const BuildSettings& settings = build_settings();
  shell::Context ctx;
  shell::Config& config = ctx.config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;

  config.build.dev_url = parse_url(settings.service_url);
  config.build.frontend = parse_url(settings.service_url);

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.webview_install = {shell::WebviewInstallMode::DownloadBootstrapper, true, {}};
  config.plugins = plugin_settings(settings.update_endpoint, settings.update_pubkey);
  config.app.with_global_api = true;

  ctx.assets = std::move(assets);

  // kVersion must parse as a semantic version; the package records the parser's re-serialized form
  // rather than the raw text.
  auto version = shell::updater::Version::parse(kVersion);
  if (!version) shell::panic(version.error().message);
  ctx.package = {std::string(kProductName), version->to_string(), "you",
                 "A desktop application built on the window shell", "app"};

  ctx.authority = build_command_authority();

  ctx.default_window_icon = default_window_icon();
  ctx.pattern = shell::PagePattern::Plain;
  if (auto target = shell::updater::Target::current(); target.bundle != shell::updater::BundleType::none)
    ctx.bundle_type = target.bundle_type_name();
  ctx.global_scripts.assign(shell::page::scripts().begin(), shell::page::scripts().end());
  return ctx;
}

}  // namespace kelbri::config
