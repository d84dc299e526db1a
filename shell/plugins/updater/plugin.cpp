/*
 * Registers the updater plugin, which keeps the `updater` settings and builds Updater objects on
 * demand, and gives the page commands to check, download and install. check stores each release it
 * finds as an UpdateResource under a numeric rid. The download and install commands look that rid
 * up and run under the resource's mutex, so a download for one rid finishes before an install
 * reads its package. A successful install ends the process.
 */
#include "shell/plugins/updater/plugin.hpp"

#include "shell/plugins/updater/install.hpp"

#include <mutex>

namespace shell::plugins {
namespace {

// A release found by the page's own check, and its package once downloaded.
struct UpdateResource {
  // The mutex is held for a whole download or install task, so tasks on the same rid run one after
  // the other.
  std::mutex mutex;
  updater::Update update;
  // Stays empty until a download succeeds, and install refuses to run without it.
  std::optional<std::vector<std::uint8_t>> package;
};

Json describe(std::uint32_t rid, const updater::Update& u) {
  Json date = nullptr;  // as the manifest wrote it
  // The date is copied from the raw JSON rather than rebuilt from the parsed time, and it is null
  // when the manifest had none.
  if (u.pub_date && u.raw_json.contains("pub_date")) date = u.raw_json["pub_date"];
  return {{"rid", rid},
          {"currentVersion", u.current_version},
          {"version", u.version},
          {"date", date},
          {"body", u.notes ? Json(*u.notes) : Json(nullptr)},
          {"rawJson", u.raw_json}};
}

// Installs a downloaded package; returns only on failure.
Status install_package(const updater::Update& u, std::vector<std::uint8_t> package) {
  // Takes the install mode and installer arguments from the Windows settings, and the command line
  // from the update.
  updater::InstallRequest request{
      u.app_name, u.version, u.settings.windows.install_mode, u.settings.windows.installer_args, u.args, u.before_exit};
  return updater::install(request, std::move(package));
}

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}
  std::string name() const override { return "updater"; }

  Status initialize(const App&, const Json* settings) override {
    // Missing settings become JSON null, which make passes on as they are.
    settings_ = settings ? *settings : Json(nullptr);
    return {};
  }

  // Builds a new Updater on every call from the stored settings and the application's current
  // package info.
  Result<updater::Updater> make(const App& app) const {
    updater::UpdaterConfig config;
    config.settings = settings_;
    config.current_version = app.package_info().version;
    config.app_name = app.package_info().name;
    config.args = app.args();
    config.ca_file = options_.ca_file;
    // A weak reference keeps the hook from holding the application alive. If the application is
    // gone, the hook does nothing.
    config.before_exit = [weak = app.weak()] {
      if (auto live = weak.lock()) live->cleanup_before_exit();
    };
    return updater::Updater::create(std::move(config));
  }

  // The page's own commands; they never touch the program's pending update.
  const CommandTable& commands() const override { return commands_; }

 private:
  Result<Json> check(const Invoke& call) const {
    App app = call.app();
    auto updater = make(app);
    if (!updater) return updater.error();
    auto found = updater->check();
    if (!found) return found.error();
    // When there is no newer release, the result is JSON null and no resource is registered.
    if (!found.value()) return Json(nullptr);
    auto resource = std::make_shared<UpdateResource>();
    resource->update = std::move(*found.value());
    std::uint32_t rid = app.resources().add(resource);
    return describe(rid, resource->update);
  }

  // download, install and download_and_install: the update of `rid` that check found.
  Result<WorkerTask> fetch(const Invoke& call, bool download, bool install) const {
    const Args args(call);
    const Json& rid = args["rid"];
    std::shared_ptr<UpdateResource> resource;
    // Only an unsigned integer that fits in 32 bits can be a rid. Any other value, like an unknown
    // rid, is an invalid argument.
    if (rid.is_number_unsigned() && rid.get<std::uint64_t>() <= UINT32_MAX)
      resource = call.app().resources().get<UpdateResource>(std::uint32_t(rid.get<std::uint64_t>()));
    if (!resource) return args.invalid("no update with that `rid`");
    return WorkerTask([this, call, resource, download, install]() -> Result<Json> {
      std::lock_guard lock(resource->mutex);
      if (download) {
        auto updater = make(call.app());
        if (!updater) return updater.error();
        auto package = updater->download(resource->update);
        if (!package) return package.error();
        resource->package = std::move(package).value();
      }
      if (!install) return Json(nullptr);
      if (!resource->package) return fail("the update has not been downloaded");
      // The stored package is copied into the by-value parameter, so it stays in the resource if
      // installing fails.
      Status s = install_package(resource->update, *resource->package);
      if (!s) return s.error();
      // Unanswered: the process ends here.
      call.app().restart();
    });
  }

  // download, install and download_and_install all call fetch, with the two flags set as their
  // names say.
  const CommandTable commands_ = {
      {"check", CommandThread::Worker, [this](const Invoke& call) { return check(call); }},
      {"download", CommandThread::Worker, PreparedFn([this](const Invoke& call) { return fetch(call, true, false); })},
      {"install", CommandThread::Worker, PreparedFn([this](const Invoke& call) { return fetch(call, false, true); })},
      {"download_and_install", CommandThread::Worker,
       PreparedFn([this](const Invoke& call) { return fetch(call, true, true); })},
  };

  UpdaterOptions options_;
  Json settings_;
};

}  // namespace

std::unique_ptr<Plugin> updater(UpdaterOptions options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

// Fails when the application was built without this plugin.
Result<updater::Updater> get_updater(const App& app) {
  if (const auto* p = app.plugin<UpdaterPlugin>()) return p->make(app);
  return fail("the updater plugin is not registered");
}

}  // namespace shell::plugins
