// The notification-area icon on Linux: a StatusNotifierItem (org.kde.StatusNotifierItem) with
// its menu exported as com.canonical.dbusmenu while a StatusNotifierWatcher is on the session
// bus, and a GtkStatusIcon (XEmbed) while none is.
//
// The item protocol knows single clicks only, with no press or release. Each is reported as a
// press followed by a release: Activate as Left Down, Left Up; SecondaryActivate as Middle;
// ContextMenu as Right, after which the host shows the exported menu itself. DoubleClick,
// Enter, Move and Leave never arrive from it. The XEmbed icon reports presses, releases and
// double clicks as they happen and opens the menu on a release of the right button.
#define GDK_DISABLE_DEPRECATION_WARNINGS  // GtkStatusIcon
#include "shell/linux/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/panic.hpp"

namespace shell {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

constexpr char kInterfaces[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info(const char* name) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  return g_dbus_node_info_lookup_interface(node, name);
}

bool well_formed(const Image& image) {
  std::size_t pixels = image.rgba.size() / 4;
  return image.width > 0 && image.height > 0 && image.width <= INT_MAX && image.height <= INT_MAX &&
         image.rgba.size() % 4 == 0 && pixels % image.width == 0 && pixels / image.width == image.height;
}

// IconPixmap data: ARGB32 in network byte order, rows from the top.
std::optional<std::vector<std::uint8_t>> argb32(const Image& image) {
  if (!well_formed(image)) return std::nullopt;
  const auto& in = image.rgba;
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t i = 0; i < in.size(); i += 4) {
    out[i] = in[i + 3];
    out[i + 1] = in[i];
    out[i + 2] = in[i + 1];
    out[i + 3] = in[i + 2];
  }
  return out;
}

GdkPixbuf* pixbuf(const Image& image) {
  if (!well_formed(image)) return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* result = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                int(image.height), int(image.width * 4));
  g_bytes_unref(bytes);
  return result;
}

gboolean run_task(gpointer data) {
  guard(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `handler` from the main loop once `bus` has sent its queued replies: a handler that
// ends the process must not cut off the reply to the call that caused it.
void deliver(GDBusConnection* bus, std::function<void()> handler) {
  std::shared_ptr<GDBusConnection> held(G_DBUS_CONNECTION(g_object_ref(bus)), g_object_unref);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>([held, handler = std::move(handler)] {
                    g_dbus_connection_flush_sync(held.get(), nullptr, nullptr);
                    handler();
                  }),
                  free_task);
}

std::optional<TrayIconEvent::Button> button_of(guint number) {
  switch (number) {
    case 1: return TrayIconEvent::Button::Left;
    case 2: return TrayIconEvent::Button::Middle;
    case 3: return TrayIconEvent::Button::Right;
    default: return std::nullopt;
  }
}

class GtkTray : public NativeTray {
 public:
  GtkTray(const TrayConfig& config, std::function<void(const MenuEvent&)> on_menu,
          std::function<void(const TrayIconEvent&)> on_icon)
      : id_(config.id),
        menu_on_left_click_(config.menu_on_left_click),
        tooltip_(config.tooltip.value_or("")),
        title_(config.title.value_or("")),
        on_menu_(std::move(on_menu)),
        on_icon_(std::move(on_icon)) {
    take_menu(config.menu);
    take_icon(config.icon);
    if (!export_item()) show_status_icon(true);
  }

  void set_icon(std::optional<Image> icon) override {
    take_icon(icon);
    signal("NewIcon");
    if (status_icon_) gtk_status_icon_set_from_pixbuf(status_icon_, pixbuf_);
  }

  void set_menu(std::optional<Menu> menu) override {
    drop_popup_menu();
    take_menu(menu);
    ++revision_;
    if (bus_)
      g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                    g_variant_new("(ui)", revision_, 0), nullptr);
  }

  void set_tooltip(std::optional<std::string> text) override {
    tooltip_ = text.value_or("");
    signal("NewToolTip");
    if (status_icon_) gtk_status_icon_set_tooltip_text(status_icon_, text ? tooltip_.c_str() : nullptr);
  }

  void set_title(std::optional<std::string> text) override {
    title_ = text.value_or("");
    signal("NewTitle");
    if (status_icon_) gtk_status_icon_set_title(status_icon_, title_.c_str());
  }

  void set_visible(bool visible) override {
    visible_ = visible;
    if (bus_)
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewStatus",
                                    g_variant_new("(s)", status()), nullptr);
    if (status_icon_) gtk_status_icon_set_visible(status_icon_, fallback_ && visible_);
  }

  void set_show_menu_on_left_click(bool on) override { menu_on_left_click_ = on; }

  ~GtkTray() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (bus_) {
      if (watch_) g_bus_unwatch_name(watch_);
      if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
      if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (status_icon_) g_object_unref(status_icon_);
    drop_popup_menu();
    if (pixbuf_) g_object_unref(pixbuf_);
  }

 private:
  void take_icon(const std::optional<Image>& icon) {
    if (pixbuf_) g_object_unref(pixbuf_);
    pixbuf_ = icon ? pixbuf(*icon) : nullptr;
    argb_ = icon ? argb32(*icon) : std::nullopt;
    icon_width_ = icon ? icon->width : 0;
    icon_height_ = icon ? icon->height : 0;
  }

  // The menu's items get the ids 1..n in depth-first order; the root is 0.
  void take_menu(const std::optional<Menu>& menu) {
    has_menu_ = menu.has_value();
    items_ = menu ? menu->items : std::vector<MenuItem>{};
    nodes_.assign(1, nullptr);
    children_.assign(1, {});
    index(0, items_);
  }

  void index(gint32 parent, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
      auto id = gint32(nodes_.size());
      nodes_.push_back(&item);
      children_.emplace_back();
      children_[std::size_t(parent)].push_back(id);
      if (item.kind == MenuItem::Kind::Submenu) index(id, item.items);
    }
  }

  const char* status() const { return visible_ ? "Active" : "Passive"; }

  void signal(const char* name) {
    if (bus_) g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", name, nullptr, nullptr);
  }

  // ---- StatusNotifierItem

  // Puts the item and its menu on a connection of their own and watches for the watcher.
  bool export_item() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return false;

    static const GDBusInterfaceVTable item_vtable{item_call, item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{menu_call, menu_property, nullptr, {}};
    item_object_ = g_dbus_connection_register_object(bus_, kItemPath, interface_info("org.kde.StatusNotifierItem"),
                                                     &item_vtable, this, nullptr, nullptr);
    menu_object_ = g_dbus_connection_register_object(bus_, kMenuPath, interface_info("com.canonical.dbusmenu"),
                                                     &menu_vtable, this, nullptr, nullptr);
    if (!item_object_ || !menu_object_) return false;

    // The conventional item name; the connection's unique name serves when it is taken.
    static std::atomic<unsigned> count{0};
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 reply = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    service_ = reply == 1 ? name : g_dbus_connection_get_unique_name(bus_);

    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                            watcher_vanished, this, nullptr);
    return true;
  }

  static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel_, registered, self);
  }

  static void registered(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    bool accepted = reply != nullptr;
    if (reply) g_variant_unref(reply);
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) return;  // the tray is gone
    static_cast<GtkTray*>(data)->show_status_icon(!accepted);
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<GtkTray*>(data)->show_status_icon(true);
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    using B = TrayIconEvent::Button;
    std::optional<B> button;
    if (g_str_equal(method, "Activate"))
      button = B::Left;
    else if (g_str_equal(method, "SecondaryActivate"))
      button = B::Middle;
    else if (g_str_equal(method, "ContextMenu"))
      button = B::Right;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!button) return;  // Scroll

    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    TrayIconEvent press{TrayIconEvent::Kind::Click, *button, TrayIconEvent::ButtonState::Down, double(x), double(y)};
    TrayIconEvent release = press;
    release.state = TrayIconEvent::ButtonState::Up;
    deliver(self->bus_, [on_icon = self->on_icon_, press, release] {
      on_icon(press);
      on_icon(release);
    });
  }

  // The icon as a list of pixmaps: one, or none.
  GVariant* pixmaps(bool icon) const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (icon && argb_)
      g_variant_builder_add(&list, "(ii@ay)", gint32(icon_width_), gint32(icon_height_),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_->data(), argb_->size(), 1));
    return g_variant_builder_end(&list);
  }

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->id_.c_str());
    if (p == "Status") return g_variant_new_string(self->status());
    if (p == "Title") return g_variant_new_string(self->title_.c_str());
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return self->pixmaps(true);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return self->pixmaps(false);
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(false), self->tooltip_.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(self->menu_on_left_click_);
    if (p == "Menu") return self->has_menu_ ? g_variant_new_object_path(kMenuPath) : nullptr;
    return g_variant_new_string("");  // the icon names: none
  }

  // ---- com.canonical.dbusmenu

  bool is_item(gint32 id) const { return id >= 1 && std::size_t(id) < nodes_.size(); }

  GVariant* properties(gint32 id, const gchar* const* names) const {
    auto wanted = [names](const char* name) { return !names || !*names || g_strv_contains(names, name); };
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      if (wanted("children-display")) g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const MenuItem& item = *nodes_[std::size_t(id)];
      auto add = [&](const char* name, GVariant* value) {
        if (wanted(name))
          g_variant_builder_add(&props, "{sv}", name, value);
        else
          g_variant_unref(g_variant_ref_sink(value));
      };
      if (item.kind == MenuItem::Kind::Separator) {
        add("type", g_variant_new_string("separator"));
      } else {
        add("label", g_variant_new_string(item.text.c_str()));
        add("enabled", g_variant_new_boolean(item.enabled));
      }
      add("visible", g_variant_new_boolean(TRUE));
      if (item.kind == MenuItem::Kind::Check) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
      }
      if (item.kind == MenuItem::Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
  }

  // `depth` levels of children; all of them when negative.
  GVariant* layout(gint32 id, gint32 depth, const gchar* const* names) const {
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    if (depth != 0)
      for (gint32 child : children_[std::size_t(id)])
        g_variant_builder_add(&kids, "v", layout(child, depth < 0 ? -1 : depth - 1, names));
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &kids);
  }

  // A click on an enabled item reaches the menu handler after the reply has gone out.
  void menu_event(gint32 id, const char* event) {
    if (!is_item(id) || !g_str_equal(event, "clicked")) return;
    const MenuItem& item = *nodes_[std::size_t(id)];
    if (!item.enabled || item.kind == MenuItem::Kind::Separator || item.kind == MenuItem::Kind::Submenu) return;
    deliver(bus_, [on_menu = on_menu_, chosen = MenuEvent{item.id}] { on_menu(chosen); });
  }

  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    auto unknown = [invocation] {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                    "unknown menu item");
    };
    std::string_view m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      g_autofree const gchar** names = nullptr;
      g_variant_get(params, "(ii^a&s)", &parent, &depth, &names);
      if (parent != 0 && !self->is_item(parent)) return unknown();
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent, depth, names)));
    } else if (m == "GetGroupProperties") {
      GVariant* ids = g_variant_get_child_value(params, 0);
      g_autofree const gchar** names = nullptr;
      g_variant_get_child(params, 1, "^a&s", &names);
      std::vector<gint32> wanted;
      for (gsize i = 0, n = g_variant_n_children(ids); i < n; ++i) {
        gint32 id = 0;
        g_variant_get_child(ids, i, "i", &id);
        wanted.push_back(id);
      }
      g_variant_unref(ids);
      if (wanted.empty())  // all of them
        for (gint32 id = 0; std::size_t(id) < self->nodes_.size(); ++id) wanted.push_back(id);
      GVariantBuilder result;
      g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
      for (gint32 id : wanted)
        if (id == 0 || self->is_item(id)) g_variant_builder_add(&result, "(i@a{sv})", id, self->properties(id, names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (id != 0 && !self->is_item(id)) return unknown();
      const gchar* only[] = {name, nullptr};
      GVariant* props = self->properties(id, only);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
      if (!value)
        return g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                             "unknown property");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      if (id != 0 && !self->is_item(id)) return unknown();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->menu_event(id, event);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<gint32, std::string>> clicks;
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (id != 0 && !self->is_item(id))
          g_variant_builder_add(&errors, "i", id);
        else
          clicks.emplace_back(id, event);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [item, name] : clicks) self->menu_event(item, name.c_str());
    } else if (m == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {  // AboutToShowGroup
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer) {
    std::string_view p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
  }

  // ---- XEmbed icon, for desktops without a watcher

  void show_status_icon(bool shown) {
    fallback_ = shown;
    if (!status_icon_) {
      if (!shown) return;
      status_icon_ = pixbuf_ ? gtk_status_icon_new_from_pixbuf(pixbuf_) : gtk_status_icon_new();
      if (!tooltip_.empty()) gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
      if (!title_.empty()) gtk_status_icon_set_title(status_icon_, title_.c_str());
      g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_button), this);
      g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_button), this);
    }
    gtk_status_icon_set_visible(status_icon_, fallback_ && visible_);
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    auto button = button_of(e->button);
    if (!button) return FALSE;
    int scale = e->window ? gdk_window_get_scale_factor(e->window) : 1;
    TrayIconEvent event{TrayIconEvent::Kind::Click, *button, TrayIconEvent::ButtonState::Down, e->x_root * scale,
                        e->y_root * scale};
    if (e->type == GDK_2BUTTON_PRESS)
      event.kind = TrayIconEvent::Kind::DoubleClick;
    else if (e->type == GDK_BUTTON_RELEASE)
      event.state = TrayIconEvent::ButtonState::Up;
    else if (e->type != GDK_BUTTON_PRESS)
      return FALSE;
    guard([&] { self->on_icon_(event); });
    bool opens_menu = *button == TrayIconEvent::Button::Right ||
                      (*button == TrayIconEvent::Button::Left && self->menu_on_left_click_);
    if (e->type == GDK_BUTTON_RELEASE && opens_menu) self->popup(e);
    return TRUE;
  }

  // The menu's bottom edge at the pointer.
  void popup(GdkEventButton* e) {
    if (!has_menu_) return;
    if (!menu_) {
      menu_ = popup_menu(items_);
      g_object_ref_sink(menu_);
      gtk_widget_show_all(menu_);
    }
    GdkRectangle at{int(e->x_root), int(e->y_root), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_screen_get_root_window(gdk_screen_get_default()), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_SOUTH_WEST, reinterpret_cast<GdkEvent*>(e));
  }

  GtkWidget* popup_menu(const std::vector<MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& item : items) {
      GtkWidget* widget = nullptr;
      switch (item.kind) {
        case MenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
        case MenuItem::Kind::Check:
          widget = gtk_check_menu_item_new_with_label(item.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
          break;
        default: widget = gtk_menu_item_new_with_label(item.text.c_str());
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind == MenuItem::Kind::Submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), popup_menu(item.items));
      } else if (item.kind != MenuItem::Kind::Separator) {
        g_object_set_data(G_OBJECT(widget), "item", const_cast<MenuItem*>(&item));
        g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
  }

  void drop_popup_menu() {
    if (!menu_) return;
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }

  // From the main loop: the handler may replace the menu that is emitting the signal.
  static void on_menu_item(GtkMenuItem* widget, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    auto* item = static_cast<const MenuItem*>(g_object_get_data(G_OBJECT(widget), "item"));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task,
                    new std::function<void()>([on_menu = self->on_menu_, chosen = MenuEvent{item->id}] { on_menu(chosen); }),
                    free_task);
  }

  std::string id_;
  std::vector<MenuItem> items_;
  std::vector<const MenuItem*> nodes_;          // by dbusmenu id; 0 is the root
  std::vector<std::vector<gint32>> children_;   // by dbusmenu id
  guint32 revision_ = 1;
  bool has_menu_ = false;
  bool menu_on_left_click_;
  bool visible_ = true;
  bool fallback_ = false;  // the XEmbed icon stands in for the item
  std::string tooltip_;
  std::string title_;
  std::function<void(const MenuEvent&)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
  std::optional<std::vector<std::uint8_t>> argb_;
  std::uint32_t icon_width_ = 0, icon_height_ = 0;
  GdkPixbuf* pixbuf_ = nullptr;

  GDBusConnection* bus_ = nullptr;
  std::string service_;
  guint item_object_ = 0, menu_object_ = 0, watch_ = 0;
  GCancellable* cancel_ = g_cancellable_new();

  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> make_gtk_tray(const TrayConfig& config, std::function<void(const MenuEvent&)> on_menu,
                                                  std::function<void(const TrayIconEvent&)> on_icon) {
  return std::unique_ptr<NativeTray>(new GtkTray(config, std::move(on_menu), std::move(on_icon)));
}

}  // namespace shell
