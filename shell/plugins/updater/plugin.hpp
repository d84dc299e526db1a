#pragma once
// The updater plugin: keeps the "updater" settings and builds updaters for the application.
#include <memory>
#include <string>

#include "shell/core/app.hpp"
#include "shell/plugins/updater/updater.hpp"

namespace shell::plugins {

struct UpdaterOptions {
  std::string ca_file;  // extra CA bundle trusted besides the system store
};

std::unique_ptr<Plugin> updater(UpdaterOptions options = {});

// An updater from the plugin's settings, the application's version, name and command line,
// with the shell's clean-up before exit as its before-exit hook.
Result<updater::Updater> get_updater(const App& app);

}  // namespace shell::plugins
