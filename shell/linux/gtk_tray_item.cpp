/*
 * Exports the tray as a StatusNotifierItem object on a private session-bus connection and keeps it
 * registered with whichever watcher is present. connect() opens the connection and installs
 * method_call and get_property as the object's handlers; publish() then claims a bus name and
 * watches the watcher's name, so watcher_appeared registers the item and registered or
 * watcher_vanished tell the owner through on_fallback whether to fall back. The setters only store
 * state and emit change signals, and hosts read the new values back through get_property. Clicks
 * arrive as method calls and are passed to on_icon as press and release pairs.
 */
#include "shell/linux/gtk_tray_item.hpp"

#include <unistd.h>

#include <atomic>
#include <string_view>

#include "shell/linux/gtk_tray_dbusmenu.hpp"

namespace shell {
namespace {

// The one path the object is registered at and that every change signal is emitted from.
constexpr char kItemPath[] = "/StatusNotifierItem";
// Used both as the bus name that is watched and, in watcher_appeared, as the destination and
// interface of the registration call.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

// Introspection data parsed by interface_info; the object answers only what is declared here, so a
// new property needs both an entry here and a branch in get_property.
constexpr char kInterface[] = R"xml(<node>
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
</node>)xml";

GDBusInterfaceInfo* interface_info() {
  // A function-local static, so the XML is parsed on the first call only and never freed, and the
  // returned pointer stays valid for every registration.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  return node->interfaces[0];
}

// IconPixmap data: ARGB32 in network byte order, rows from the top.
std::optional<std::vector<std::uint8_t>> argb32(const Image& image) {
  // A malformed image gives no pixmap at all rather than a partial one; argb_ is then empty and
  // pixmaps() sends an empty list.
  if (!glib::well_formed(image)) return std::nullopt;
  const auto& in = image.rgba;
  std::vector<std::uint8_t> out(in.size());
  // One pixel per step, moving the alpha byte to the front: RGBA bytes 10 20 30 FF become FF 10 20
  // 30.
  for (std::size_t i = 0; i < in.size(); i += 4) {
    out[i] = in[i + 3];
    out[i + 1] = in[i];
    out[i + 2] = in[i + 1];
    out[i + 3] = in[i + 2];
  }
  return out;
}

}  // namespace

// A missing tooltip or title becomes an empty string, which get_property sends as it is. set_icon
// runs before any connection exists, so its NewIcon signal is not emitted.
StatusNotifierItem::StatusNotifierItem(const TrayConfig& config, std::function<void(const TrayIconEvent&)> on_icon,
                                       std::function<void(bool)> on_fallback)
    : id_(config.id),
      menu_on_left_click_(config.menu_on_left_click),
      has_menu_(config.menu.has_value()),
      tooltip_(config.tooltip.value_or("")),
      title_(config.title.value_or("")),
      on_icon_(std::move(on_icon)),
      on_fallback_(std::move(on_fallback)) {
  set_icon(config.icon);
}

// Cancelling first makes a pending registration reply arrive as cancelled, so registered() returns
// without touching this object; the watch and the object are then removed before the private
// connection is closed.
StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancel_.get());
  if (bus_) {
    if (watch_) g_bus_unwatch_name(watch_);
    if (object_) g_dbus_connection_unregister_object(bus_.get(), object_);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }
}

void StatusNotifierItem::set_icon(const std::optional<Image>& icon) {
  // Width and height are kept even when conversion fails, but pixmaps() sends nothing without
  // argb_.
  argb_ = icon ? argb32(*icon) : std::nullopt;
  icon_width_ = icon ? icon->width : 0;
  icon_height_ = icon ? icon->height : 0;
  signal("NewIcon");
}

void StatusNotifierItem::set_tooltip(const std::optional<std::string>& text) {
  tooltip_ = text.value_or("");
  signal("NewToolTip");
}

void StatusNotifierItem::set_title(const std::optional<std::string>& text) {
  title_ = text.value_or("");
  signal("NewTitle");
}

// Unlike the other setters, NewStatus carries the new value, Active or Passive, as its argument.
void StatusNotifierItem::set_visible(bool visible) {
  visible_ = visible;
  if (bus_)
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewStatus",
                                  g_variant_new("(s)", status()), nullptr);
}

// An argument-less change notice. Before connect() has made bus_ it does nothing, and hosts see
// the stored value on their first property read.
void StatusNotifierItem::signal(const char* name) {
  if (bus_)
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, "org.kde.StatusNotifierItem", name, nullptr, nullptr);
}

// A connection of its own, not the shared session bus, so closing it in the destructor touches
// nothing else; the two flags make it authenticate and join the bus as a normal client.
bool StatusNotifierItem::connect() {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return false;
  bus_.reset(
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr));
  if (!bus_) return false;
  // Static, since the registration keeps a pointer to it; there is no set_property handler because
  // every declared property is read-only.
  static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_.get(), kItemPath, interface_info(), &vtable, this, nullptr, nullptr);
  // A zero id means registration failed; bus_ stays set either way.
  return object_ != 0;
}

void StatusNotifierItem::publish() {
  // The conventional item name; the connection's unique name serves when it is taken.
  static std::atomic<unsigned> count{0};
  // The pid and a per-process counter keep the names of several items apart, e.g. the third item
  // of pid 4242 asks for org.kde.StatusNotifierItem-4242-3.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  g_autoptr(GVariant) owned =
      g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // A failed call leaves reply at 0, which, like any answer other than 1 (now the primary owner),
  // falls back to the unique name.
  guint32 reply = 0;
  if (owned) g_variant_get(owned, "(u)", &reply);
  service_ = reply == 1 ? name : g_dbus_connection_get_unique_name(bus_.get());

  // watcher_appeared runs each time a watcher takes the name, so the item registers again after a
  // watcher restarts; watcher_vanished runs when it goes.
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                          watcher_vanished, this, nullptr);
}

void StatusNotifierItem::watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Asynchronous so the loop keeps running; cancel_ ties the call to this object's lifetime, and
  // the reply goes to registered().
  g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", self->service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         self->cancel_.get(), registered, self);
}

void StatusNotifierItem::registered(GObject* bus, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Only cancellation, which comes from the destructor, skips the callback.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the tray is gone
  // Any other failure reports true, so the owner falls back; success reports false.
  static_cast<StatusNotifierItem*>(data)->on_fallback_(reply == nullptr);
}

void StatusNotifierItem::watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<StatusNotifierItem*>(data)->on_fallback_(true);
}

// Each method call is answered at once with an empty reply, before its event is handled, so the
// caller is never held up by on_icon.
void StatusNotifierItem::method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  using B = TrayIconEvent::Button;
  std::optional<B> button;
  // Scroll matches none of these; it is acknowledged and otherwise ignored.
  if (g_str_equal(method, "Activate"))
    button = B::Left;
  else if (g_str_equal(method, "SecondaryActivate"))
    button = B::Middle;
  else if (g_str_equal(method, "ContextMenu"))
    button = B::Right;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!button) return;  // Scroll

  gint32 x = 0, y = 0;
  // All three click methods take an (ii) pair of coordinates, so one unpack serves them.
  g_variant_get(params, "(ii)", &x, &y);
  TrayIconEvent press{TrayIconEvent::Kind::Click, *button, TrayIconEvent::ButtonState::Down, double(x), double(y)};
  TrayIconEvent release = press;
  release.state = TrayIconEvent::ButtonState::Up;
  // The lambda holds its own copies of on_icon_ and both events and never self, so it does not
  // depend on this item still existing when it runs.
  glib::after_replies(self->bus_.get(), [on_icon = self->on_icon_, press, release] {
    on_icon(press);
    on_icon(release);
  });
}

// The icon as a list of pixmaps: one, or none.
GVariant* StatusNotifierItem::pixmaps(bool icon) const {
  // Built fresh on each property read; an empty a(iiay) is still a valid value.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Width and height are narrowed to the protocol's int32.
  if (icon && argb_)
    g_variant_builder_add(&list, "(ii@ay)", gint32(icon_width_), gint32(icon_height_),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_->data(), argb_->size(), 1));
  return g_variant_builder_end(&list);
}

GVariant* StatusNotifierItem::get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* name, GError**, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  std::string_view p = name;
  // Names are matched exactly, so the order of the branches does not matter.
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(self->id_.c_str());
  if (p == "Status") return g_variant_new_string(self->status());
  if (p == "Title") return g_variant_new_string(self->title_.c_str());
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return self->pixmaps(true);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return self->pixmaps(false);
  // ToolTip is (icon name, icon pixmaps, title, text); only the third field is filled, from
  // tooltip_, with an empty pixmap list.
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(false), self->tooltip_.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(self->menu_on_left_click_);
  // The menu's object path is given only while a menu exists.
  if (p == "Menu") return self->has_menu_ ? g_variant_new_object_path(kDbusMenuPath) : nullptr;
  // Reached for IconName, OverlayIconName and AttentionIconName, the remaining declared
  // properties.
  return g_variant_new_string("");  // the icon names: none
}

}  // namespace shell
