#include <libnotify/notify.h>

#include <mutex>

#include "shell/core/os_notify.hpp"
#include "shell/linux/glib_util.hpp"

namespace shell::os {
namespace {

// libnotify keeps its connection in unlocked globals.
std::mutex notify_mutex;

// The notification's bus signals arrive on the main loop: let it go there, where they run.
void release_on_main_loop(NotifyNotification* note) {
  glib::on_main_loop([note] { g_object_unref(note); }, G_PRIORITY_DEFAULT_IDLE);
}

}  // namespace

Status notify(const std::string& app_name, const Notification& notification) {
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return fail("cannot connect to the notification service");
  NotifyNotification* note = notify_notification_new(notification.title.c_str(),
                                                     notification.body.empty() ? nullptr : notification.body.c_str(),
                                                     notification.icon.empty() ? nullptr : notification.icon.c_str());
  if (notification.silent) notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
  g_autoptr(GError) error = nullptr;
  const bool shown = notify_notification_show(note, &error);
  release_on_main_loop(note);
  if (shown) return {};
  return glib::error_of(error, "the notification service did not show the notification");
}

}  // namespace shell::os
