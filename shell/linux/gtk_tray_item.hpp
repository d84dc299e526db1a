#pragma once
// A tray exported on the session bus as a StatusNotifierItem (org.kde.StatusNotifierItem).
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/tray.hpp"
#include "shell/linux/glib_util.hpp"

namespace shell {

// The item protocol knows single clicks only, with no press or release. Each is reported as a
// press followed by a release: Activate as Left Down, Left Up; SecondaryActivate as Middle;
// ContextMenu as Right, after which the host shows the exported menu itself. DoubleClick,
// Enter, Move and Leave never arrive from it. Loop thread only.
class StatusNotifierItem {
 public:
  // `on_fallback(true)` when no watcher takes the item, `(false)` when one does.
  StatusNotifierItem(const TrayConfig& config, std::function<void(const TrayIconEvent&)> on_icon,
                     std::function<void(bool)> on_fallback);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  ~StatusNotifierItem();

  // Puts the item on a connection of its own; false without a session bus or when the object
  // cannot be registered. bus() is set whenever the connection was made.
  bool connect();
  GDBusConnection* bus() const { return bus_.get(); }
  // Takes the item's name and watches for the watcher, registering with each that appears.
  void publish();

  void set_icon(const std::optional<Image>& icon);
  void set_has_menu(bool has) { has_menu_ = has; }
  void set_tooltip(const std::optional<std::string>& text);
  void set_title(const std::optional<std::string>& text);
  void set_visible(bool visible);
  void set_menu_on_left_click(bool on) { menu_on_left_click_ = on; }

 private:
  const char* status() const { return visible_ ? "Active" : "Passive"; }
  void signal(const char* name);
  GVariant* pixmaps(bool icon) const;

  static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data);
  static void registered(GObject* bus, GAsyncResult* result, gpointer data);
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data);
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer data);

  std::string id_;
  bool menu_on_left_click_;
  bool has_menu_;
  bool visible_ = true;
  std::string tooltip_;
  std::string title_;
  std::optional<std::vector<std::uint8_t>> argb_;
  std::uint32_t icon_width_ = 0, icon_height_ = 0;
  std::function<void(const TrayIconEvent&)> on_icon_;
  std::function<void(bool)> on_fallback_;

  glib::Owned<GCancellable> cancel_{g_cancellable_new()};
  glib::Owned<GDBusConnection> bus_;
  std::string service_;
  guint object_ = 0, watch_ = 0;
};

}  // namespace shell
