/*
 * Defines the program's three commands and their bodies. The two update commands share the
 * PendingUpdate slot that background_update_check fills, and each locks its mutex.
 * get_pending_update only reads the version, while install_update takes the update out, downloads
 * it, installs it and restarts the app.
 */
#include "shell/plugins/updater/install.hpp"
#include "shell/plugins/updater/plugin.hpp"
#include "src/lib/lib.hpp"

namespace app_lib {

const shell::CommandTable& commands() {
  using T = shell::CommandThread;
  // Built on the first call as a function-local static, so every caller gets the same table.
  static const shell::CommandTable table = {
      // The exit is queued to the loop before the answer is written.
      {"quit_app", T::Inline,
       [](const shell::Invoke& call) -> shell::Result<shell::Json> {
         quit_app(call.app());
         return shell::Json(nullptr);
       }},
      {"get_pending_update", T::Worker, get_pending_update},
      {"install_update", T::Worker, install_update},
  };
  return table;
}

void quit_app(const shell::App& app) { app.exit(0); }

shell::Result<shell::Json> get_pending_update(const shell::Invoke& call) {
  auto slot = call.state<PendingUpdate>();
  if (!slot) return slot.error();
  shell::Json version = nullptr;
  {
    std::lock_guard lock((*slot)->mutex);
    // Answers null when no update is pending, else its version; the slot keeps the update.
    if ((*slot)->update) version = (*slot)->update->version;
  }
  return version;
}

shell::Result<shell::Json> install_update(const shell::Invoke& call) {
  auto slot = call.state<PendingUpdate>();
  if (!slot) return slot.error();
  std::optional<shell::updater::Update> update;
  {
    std::lock_guard lock((*slot)->mutex);
    // Swapping takes the update out and leaves the slot empty, so a second install_update call
    // arriving meanwhile answers null.
    update.swap((*slot)->update);
  }
  if (!update) return shell::Json(nullptr);

  shell::App app = call.app();
  auto updater = shell::plugins::get_updater(app);
  if (!updater) return updater.error();
  // From here on the update stays out of the slot whatever happens, so after a failed download
  // get_pending_update answers null.
  auto package = updater->download(*update);
  if (!package) return package.error();

  shell::updater::InstallRequest request{update->app_name,
                                         update->version,
                                         update->settings.windows.install_mode,
                                         update->settings.windows.installer_args,
                                         update->args,
                                         update->before_exit};
  // On success the installer runs and this process has ended, the call unanswered.
  if (shell::Status installed = shell::updater::install(request, std::move(package).value()); !installed)
    return installed.error();
  app.restart();
}

}  // namespace app_lib
