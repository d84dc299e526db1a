/*
 * Turns the "updater" plugin settings into an Updater and runs its two steps. check tries the
 * endpoints in order until one yields a release manifest, then compares that manifest's version
 * with the current version. download fetches the package named by the resulting Update and returns
 * it only after its minisign signature checks out against the configured public key. create
 * validates everything up front, so check and download can rely on non-empty endpoints, a
 * supported target and a parsed current version.
 */
#include "shell/plugins/updater/updater.hpp"

#include "shell/plugins/updater/minisign.hpp"

#ifndef KELBRI_TLS_CA_FILE
#error "KELBRI_TLS_CA_FILE must be defined by the build"
#endif

namespace shell::updater {
namespace {

shell::Error settings_error(const std::string& what) { return shell::fail("invalid updater settings: " + what); }

// A missing or null key gives an empty list. A single non-text element fails the whole list.
shell::Result<std::vector<std::string>> string_list(const shell::Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) return settings_error("`" + std::string(key) + "` must be a list of texts");
  for (const auto& item : *it) {
    if (!item.is_string()) return settings_error("`" + std::string(key) + "` must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again and cannot loop.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string default_ca_file() { return KELBRI_TLS_CA_FILE; }

shell::Result<UpdaterSettings> UpdaterSettings::from_json(const shell::Json* settings) {
  UpdaterSettings out;
  // No settings yield the defaults: no endpoints, an empty pubkey and passive install mode.
  if (!settings || settings->is_null()) return out;
  if (!settings->is_object()) return settings_error("expected an object");

  auto endpoints = string_list(*settings, "endpoints");
  if (!endpoints) return endpoints.error();
  out.endpoints = std::move(endpoints.value());

  if (auto it = settings->find("pubkey"); it != settings->end() && !it->is_null()) {
    if (!it->is_string()) return settings_error("`pubkey` must be a text");
    out.pubkey = it->get<std::string>();
  }

  auto windows = settings->find("windows");
  // Without a `windows` object, the Windows defaults stay as they are.
  if (windows == settings->end() || windows->is_null()) return out;
  if (!windows->is_object()) return settings_error("`windows` must be an object");
  if (auto it = windows->find("installMode"); it != windows->end() && !it->is_null()) {
    // A value that is not text is dumped so that the error can show it. For example, 5 becomes
    // "5", which is refused.
    const std::string mode = it->is_string() ? it->get<std::string>() : it->dump();
    if (mode != "passive" && mode != "basicUi" && mode != "quiet") {
      return settings_error("unknown `installMode` " + mode + ", expected `passive`, `basicUi` or `quiet`");
    }
    out.windows.install_mode = mode;
  }
  auto args = string_list(*windows, "installerArgs");
  if (!args) return args.error();
  out.windows.installer_args = std::move(args.value());
  return out;
}

shell::Result<Updater> Updater::create(UpdaterConfig config) {
  auto settings = UpdaterSettings::from_json(&config.settings);
  if (!settings) return settings.error();
  if (settings->endpoints.empty()) return shell::fail("Updater does not have any endpoints set.");
  if (config.target.os.empty() || config.target.arch.empty()) {
    return shell::fail("the updater does not support this operating system or processor");
  }
  auto current = Version::parse(config.current_version);
  if (!current) return current.error();
  // The JSON has been fully read into the settings at this point, so the copy kept in config_ is
  // not needed.
  config.settings = nullptr;
  return Updater(std::move(config), std::move(settings.value()), std::move(current.value()));
}

// Placeholders are replaced both as written and percent-encoded, because URL encoding turns the
// braces into %7B and %7D. For example, ".../{{target}}/{{arch}}" and
// ".../%7B%7Btarget%7D%7D/{{arch}}" both become ".../linux/x86_64".
std::string Updater::endpoint_url(std::string url) const {
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", config_.current_version},
      {"target", config_.target.os},
      {"arch", config_.target.arch},
      {"bundle_type", config_.target.bundle_type_name()},
  };
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

shell::Result<std::optional<Update>> Updater::check() const {
  const Headers headers = {{"Accept", "application/json"}};  // the updater has no extra headers of its own
  HttpOptions options;
  options.ca_file = config_.ca_file;

  std::optional<shell::Error> remembered;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : settings_.endpoints) {
    auto url = parse_url(endpoint_url(endpoint));
    // A malformed endpoint stops the whole check instead of moving on to the next one.
    if (!url) return url.error();
    auto response = http_get(url.value(), headers, options);
    if (!response) {
      // A transport failure is kept, and the next endpoint is tried.
      remembered = response.error();
      continue;
    }
    // A non-2xx status moves on without touching the remembered error. So if endpoint A fails to
    // connect and endpoint B answers 500, A's error is returned.
    if (!success(response->status)) continue;
    // 204 means the server has nothing newer, so the check ends without an update.
    if (response->status == 204) return std::optional<Update>();

    shell::Json json;
    try {
      json = shell::Json::parse(response->body.begin(), response->body.end());
    } catch (const shell::Json::exception& e) {
      std::string_view what = e.what();  // "[json.exception.parse_error.101] parse error at ..."
      // Leaves only the text after the bracketed exception id.
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
      return shell::fail(std::string(what));
    }
    auto read = ReleaseManifest::from_json(json);
    if (!read) {
      remembered = read.error();
      continue;
    }
    manifest = std::move(read.value());
    // A good manifest clears any earlier error, so a failing first endpoint does not hide a
    // working second one.
    remembered.reset();
    break;
  }
  if (remembered) return *remembered;
  // Reached only when every endpoint answered with a non-2xx status other than 204.
  if (!manifest) return shell::fail("Could not fetch a valid release JSON from the remote");

  // A manifest without an entry for this platform fails even when it is not newer.
  auto entry = manifest->entry_for(config_.target.platform_keys());
  if (!entry) return entry.error();
  // Equal or older versions give nothing. A pre-release of the current version counts as older,
  // since pre-releases rank below the release.
  if (compare(manifest->version, current_) <= 0) return std::optional<Update>();

  Update update;
  update.version = manifest->version.to_string();
  update.current_version = config_.current_version;
  update.notes = std::move(manifest->notes);
  update.pub_date = manifest->pub_date;
  update.download_url = std::move(entry->url);
  update.signature = std::move(entry->signature);
  update.raw_json = std::move(manifest->raw);
  // The configuration and settings are copied in, so the Update can be used on its own after the
  // check.
  update.settings = settings_;
  update.app_name = config_.app_name;
  update.args = config_.args;
  update.before_exit = config_.before_exit;
  return std::optional<Update>(std::move(update));
}

shell::Result<std::vector<std::uint8_t>> Updater::download(const Update& update) const {
  Headers headers = update.headers;
  // Caller-supplied headers win; Accept is added only if none is present.
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");
  const HttpOptions options{config_.ca_file, update.proxy, update.no_proxy, update.timeout};

  auto response = http_get(update.download_url, headers, options);
  if (!response) return response.error();
  if (!success(response->status)) {
    return shell::fail("`Download request failed with status: " + status_text(response->status) + "`");
  }
  // The signature is checked over the whole body against the configured key. On failure no bytes
  // are returned.
  if (auto verified = verify_signature(response->body, settings_.pubkey, update.signature); !verified) {
    return verified.error();
  }
  return std::move(response->body);
}

}  // namespace shell::updater
