#pragma once
// The updater: checks the release manifest endpoints for a newer release and
// downloads and verifies its package. Starting the installer lives in install.hpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/json.hpp"
#include "shell/core/result.hpp"
#include "shell/plugins/updater/http.hpp"
#include "shell/plugins/updater/manifest.hpp"
#include "shell/plugins/updater/semver.hpp"
#include "shell/plugins/updater/target.hpp"

namespace shell::updater {

struct WindowsSettings {
  std::string install_mode = "passive";  // "passive", "basicUi" or "quiet"
  std::vector<std::string> installer_args;
};

// The "updater" plugin settings.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public key file
  WindowsSettings windows;

  // Null means no settings. Endpoints may be empty here; Updater::create refuses that.
  static shell::Result<UpdaterSettings> from_json(const shell::Json* settings);
};

// One available release.
struct Update {
  std::string version;  // normal form, no leading "v"
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  shell::Json raw_json;   // the manifest as received
  UpdaterSettings settings;
  std::string app_name;
  std::vector<std::string> args;  // the program's command line, its first element included
  Headers headers;                // extra headers for the download
  std::optional<std::string> proxy;
  bool no_proxy = false;
  std::optional<std::chrono::milliseconds> timeout;
  std::function<void()> before_exit;  // run just before the process ends for an installer
};

// The build setting KELBRI_TLS_CA_FILE: an extra CA bundle for the updater, empty by default.
std::string default_ca_file();

struct UpdaterConfig {
  shell::Json settings;  // the "updater" plugin value; may be null
  std::string current_version;
  std::string app_name;
  std::vector<std::string> args;
  Target target = Target::current();
  std::string ca_file = default_ca_file();  // extra CA bundle trusted besides the system store
  std::function<void()> before_exit;
};

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." without endpoints.
  static shell::Result<Updater> create(UpdaterConfig config);

  // One pass over the endpoints; nothing when there is no newer release.
  shell::Result<std::optional<Update>> check() const;

  // The update's package, returned only once its signature has been verified.
  shell::Result<std::vector<std::uint8_t>> download(const Update& update) const;

  const UpdaterSettings& settings() const { return settings_; }
  const Target& target() const { return config_.target; }

 private:
  Updater(UpdaterConfig config, UpdaterSettings settings, Version current)
      : config_(std::move(config)), settings_(std::move(settings)), current_(std::move(current)) {}

  std::string endpoint_url(std::string endpoint) const;

  UpdaterConfig config_;  // its settings JSON is dropped once read into settings_
  UpdaterSettings settings_;
  Version current_;
};

}  // namespace shell::updater
