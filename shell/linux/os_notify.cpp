#include <libnotify/notify.h>

#include <mutex>

#include "shell/core/os_notify.hpp"

namespace shell::os {
namespace {

// libnotify keeps its connection in unlocked globals.
std::mutex notify_mutex;

// The notification's bus signals arrive on the main loop: let it go there, where they run.
void release_on_main_loop(NotifyNotification* note) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      note);
}

}  // namespace

Status notify(const std::string& app_name, const Notification& notification) {
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return fail("cannot connect to the notification service");
  NotifyNotification* note =
      notify_notification_new(notification.title.c_str(), notification.body.empty() ? nullptr : notification.body.c_str(),
                              notification.icon.empty() ? nullptr : notification.icon.c_str());
  if (notification.silent) notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  const bool shown = notify_notification_show(note, &error);
  release_on_main_loop(note);
  if (shown) return {};
  std::string text = error ? error->message : "the notification service did not show the notification";
  g_clear_error(&error);
  return fail(text);
}

}  // namespace shell::os
