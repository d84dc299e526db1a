/*
 * Checks once for an update, stores a found one in the PendingUpdate slot under its mutex and
 * emits its version; a missing updater, a failed check or no update end quietly.
 */
#include "shell/plugins/updater/plugin.hpp"
#include "src/lib/lib.hpp"

namespace app_lib {

void background_update_check(shell::App app) {
  auto updater = shell::plugins::get_updater(app);
  if (!updater) return;
  auto found = updater->check();
  if (!found || !found.value()) return;
  std::string version = found.value()->version;
  if (auto* slot = app.state<PendingUpdate>()) {
    std::lock_guard lock(slot->mutex);
    slot->update = std::move(found.value());
  }
  (void)app.emit("update-available", version);
}

}  // namespace app_lib
