/*
 * Connects shell types to GLib. It checks an RGBA Image before wrapping it as a GdkPixbuf, queues
 * std::function tasks on the default main loop through heap copies that GLib frees, and turns a
 * GError into the shell's Error.
 */
#include "shell/linux/glib_util.hpp"

#include <climits>
#include <string>

#include "shell/core/panic.hpp"

namespace shell::glib {
namespace {

gboolean run_task(gpointer data) {
  guard(*static_cast<std::function<void()>*>(data));
  // Runs once: after the source is removed, GLib calls free_task, which deletes the heap copy.
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool well_formed(const Image& image) {
  // For example, a 2x3 image needs 24 bytes: 6 pixels, 6 % 2 == 0 and 6 / 2 == 3.
  std::size_t pixels = image.rgba.size() / 4;
  return image.width > 0 && image.height > 0 && image.width <= INT_MAX && image.height <= INT_MAX &&
         image.rgba.size() % 4 == 0 && pixels % image.width == 0 && pixels / image.width == image.height;
}

Owned<GdkPixbuf> pixbuf_from(const Image& image) {
  if (!well_formed(image)) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on image.
  g_autoptr(GBytes) bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  // The rowstride is width * 4 because rows are packed; the pixbuf holds its own reference to the
  // bytes.
  return Owned<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                    int(image.height), int(image.width * 4)));
}

void on_main_loop(std::function<void()> task, int priority) {
  g_idle_add_full(priority, run_task, new std::function<void()>(std::move(task)), free_task);
}

void after_replies(GDBusConnection* bus, std::function<void()> task) {
  // Ref keeps the connection alive until the task runs, even if the caller drops its own
  // reference.
  on_main_loop([held = Ref(bus), task = std::move(task)] {
    // Blocks until the queued outgoing messages are written, and only then runs the task.
    g_dbus_connection_flush_sync(held.get(), nullptr, nullptr);
    task();
  });
}

Error error_of(const GError* error, std::string_view fallback) {
  return fail(error ? std::string(error->message) : std::string(fallback));
}

}  // namespace shell::glib
