#pragma once
// The application context: everything the shell is told about the application, built once
// before the shell and read-only afterwards.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/image.hpp"
#include "shell/core/json.hpp"
#include "shell/core/page_script.hpp"
#include "shell/core/url.hpp"

namespace shell {

enum class WebviewInstallMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };

struct WebviewInstall {
  WebviewInstallMode mode = WebviewInstallMode::DownloadBootstrapper;
  bool silent = true;
  std::string fixed_runtime_path;  // FixedRuntime only
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;

  struct App {
    std::vector<Json> windows;  // windows declared in the configuration
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    std::optional<Json> tray;
    bool with_global_api = true;
  } app;

  struct Build {
    Url frontend;  // where the pages come from
    Url dev_url;
  } build;

  struct Bundle {
    std::vector<std::string> icons;
    WebviewInstall webview_install;
  } bundle;

  // Plugin settings by plugin name.
  std::map<std::string, Json, std::less<>> plugins;

  const Json* plugin_settings(std::string_view name) const {
    auto it = plugins.find(name);
    return it == plugins.end() ? nullptr : &it->second;
  }
};

struct PackageInfo {
  std::string name;
  std::string version;  // a semantic version in normal form
  std::string authors;
  std::string description;
  std::string package_name;
};

// Front-end files compiled into the program, with their content-security hashes.
struct Assets {
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
  std::vector<std::string> csp_hashes;
};

enum class PagePattern { Plain, Isolation };

struct Context {
  Config config;
  PackageInfo package;
  std::optional<Image> app_icon;
  Image default_window_icon;
  std::optional<Image> tray_icon;
  PagePattern pattern = PagePattern::Plain;
  // The kind of installer this program came with ("deb", "appimage", …); none when unknown.
  std::optional<std::string> bundle_type;
  acl::Authority authority;
  Assets assets;
  // Scripts placed at document start in the main frame of every page, in order: the shell's own,
  // and a plugin's while that plugin is registered and wants it (Plugin::wants_page_script).
  std::vector<PageScript> global_scripts;
};

}  // namespace shell
