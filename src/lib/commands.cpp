#include "shell/plugins/updater/install.hpp"
#include "shell/plugins/updater/plugin.hpp"
#include "src/lib/lib.hpp"

namespace app_lib {

bool dispatch_command(shell::Invoke call) {
  const std::string& name = call.command;
  if (name.size() == 8 && name == "quit_app") {
    quit_app(call.app());
    call.resolve();
    return true;
  }
  if (name.size() == 18 && name == "get_pending_update") {
    call.app().spawn([call = std::move(call)] { get_pending_update(call); });
    return true;
  }
  if (name.size() == 14 && name == "install_update") {
    call.app().spawn([call = std::move(call)] { install_update(call); });
    return true;
  }
  return false;
}

void quit_app(const shell::App& app) { app.exit(0); }

void get_pending_update(const shell::Invoke& call) {
  auto slot = call.state<PendingUpdate>();
  if (!slot) return call.reject(slot.error().message);
  shell::Json version = nullptr;
  {
    std::lock_guard lock((*slot)->mutex);
    if ((*slot)->update) version = (*slot)->update->version;
  }
  call.resolve(std::move(version));
}

void install_update(const shell::Invoke& call) {
  auto slot = call.state<PendingUpdate>();
  if (!slot) return call.reject(slot.error().message);
  std::optional<shell::updater::Update> update;
  {
    std::lock_guard lock((*slot)->mutex);
    update.swap((*slot)->update);
  }
  if (!update) return call.resolve();

  shell::App app = call.app();
  auto updater = shell::plugins::get_updater(app);
  if (!updater) return call.reject(updater.error().message);
  auto package = updater->download(*update);
  if (!package) return call.reject(package.error().message);

  shell::updater::InstallRequest request{update->app_name,
                                         update->version,
                                         update->settings.windows.install_mode,
                                         update->settings.windows.installer_args,
                                         update->args,
                                         update->before_exit};
  // On success the installer runs and this process has ended.
  if (shell::Status installed = shell::updater::install(request, std::move(package).value()); !installed)
    return call.reject(installed.error().message);
  app.restart();
}

}  // namespace app_lib
