#include "shell/plugins/updater/plugin.hpp"

namespace shell::plugins {
namespace {

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}
  std::string name() const override { return "updater"; }

  Status initialize(const App&, const Json* settings) override {
    settings_ = settings ? *settings : Json(nullptr);
    return {};
  }

  Result<updater::Updater> make(const App& app) const {
    updater::UpdaterConfig config;
    config.settings = settings_;
    config.current_version = app.package_info().version;
    config.app_name = app.package_info().name;
    config.args = app.args();
    config.ca_file = options_.ca_file;
    config.before_exit = [app] { app.cleanup_before_exit(); };
    return updater::Updater::create(std::move(config));
  }

 private:
  UpdaterOptions options_;
  Json settings_;
};

}  // namespace

std::unique_ptr<Plugin> updater(UpdaterOptions options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

Result<updater::Updater> get_updater(const App& app) {
  for (const auto& plugin : app.shared()->plugins)
    if (auto* p = dynamic_cast<const UpdaterPlugin*>(plugin.get())) return p->make(app);
  return fail("the updater plugin is not registered");
}

}  // namespace shell::plugins
