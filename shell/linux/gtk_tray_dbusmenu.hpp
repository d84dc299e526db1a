#pragma once
// A tray's menu exported on the session bus as com.canonical.dbusmenu.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <vector>

#include "shell/core/menu.hpp"
#include "shell/core/tray.hpp"
#include "shell/linux/glib_util.hpp"

namespace shell {

inline constexpr char kDbusMenuPath[] = "/MenuBar";

// The menu as dbusmenu items: ids 1..n in depth-first order, the root 0.
class DbusMenuLayout {
 public:
  explicit DbusMenuLayout(const std::optional<Menu>& menu = std::nullopt) { assign(menu); }
  DbusMenuLayout(const DbusMenuLayout&) = delete;
  DbusMenuLayout& operator=(const DbusMenuLayout&) = delete;

  void assign(const std::optional<Menu>& menu);

  bool has_menu() const { return has_menu_; }
  bool is_item(gint32 id) const { return id >= 1 && std::size_t(id) < nodes_.size(); }
  const MenuItem& item(gint32 id) const { return *nodes_[std::size_t(id)]; }
  gint32 size() const { return gint32(nodes_.size()); }  // with the root

  // The properties of `id` as a{sv}, only those in `names` unless it is null or empty. Floating.
  GVariant* properties(gint32 id, const gchar* const* names) const;
  // (ia{sv}av) of `id` with `depth` levels of children; all of them when negative. Floating.
  GVariant* layout(gint32 id, gint32 depth, const gchar* const* names) const;

 private:
  void index(gint32 parent, const std::vector<MenuItem>& items);

  bool has_menu_ = false;
  std::vector<MenuItem> items_;
  std::vector<const MenuItem*> nodes_;         // by id; 0 is the root
  std::vector<std::vector<gint32>> children_;  // by id
};

// The layout's object on a connection. Loop thread only; a click reaches `on_menu` from the
// loop after the reply has gone out.
class DbusMenuExport {
 public:
  DbusMenuExport(const std::optional<Menu>& menu, std::function<void(const MenuEvent&)> on_menu);
  DbusMenuExport(const DbusMenuExport&) = delete;
  DbusMenuExport& operator=(const DbusMenuExport&) = delete;
  ~DbusMenuExport();

  // Registers the object at kDbusMenuPath on `bus`; false when that fails.
  bool attach(GDBusConnection* bus);
  // A new layout revision, announced on the bus.
  void set_menu(const std::optional<Menu>& menu);
  bool has_menu() const { return layout_.has_menu(); }

 private:
  void menu_event(gint32 id, const char* event);
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer);

  DbusMenuLayout layout_;
  guint32 revision_ = 1;
  std::function<void(const MenuEvent&)> on_menu_;
  glib::Owned<GDBusConnection> bus_;
  guint object_ = 0;
};

}  // namespace shell
