/*
 * Serves a tray menu over com.canonical.dbusmenu. DbusMenuLayout numbers the menu's items and
 * keeps each id's children, then builds property dictionaries and nested (ia{sv}av) layouts from
 * that index. DbusMenuExport registers one object at kDbusMenuPath on the connection given to
 * attach, answers each method call from its layout, and on set_menu raises the revision and emits
 * LayoutUpdated. Clicks are checked against the layout and passed to the menu handler only after
 * the reply, through glib::after_replies.
 */
#include "shell/linux/gtk_tray_dbusmenu.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace shell {
namespace {

// method_call dispatches on these method names and treats any name it does not match as
// AboutToShowGroup, so adding a method here needs its own branch there.
constexpr char kInterface[] = R"xml(<node>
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

// The XML is parsed on the first call and the node is kept for the life of the process;
// interfaces[0] is the one interface that kInterface declares.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  return node->interfaces[0];
}

}  // namespace

// ---- DbusMenuLayout

void DbusMenuLayout::assign(const std::optional<Menu>& menu) {
  // The root is always present, so a missing menu gives a layout with only id 0 and no children.
  has_menu_ = menu.has_value();
  // nodes_ points into this copy and its nested item vectors, so those pointers stay valid only
  // until the next assign.
  items_ = menu ? menu->items : std::vector<MenuItem>{};
  // Slot 0 is the root and holds nullptr because the root has no MenuItem; properties and
  // menu_event never dereference it.
  nodes_.assign(1, nullptr);
  children_.assign(1, {});
  index(0, items_);
}

// Items are numbered in preorder, and each item takes its id before its submenu is indexed. For
// [A, Sub[B, C], D] the ids are A=1, Sub=2, B=3, C=4 and D=5, with children_[0]={1,2,5} and
// children_[2]={3,4}.
void DbusMenuLayout::index(gint32 parent, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    auto id = gint32(nodes_.size());
    nodes_.push_back(&item);
    children_.emplace_back();
    children_[std::size_t(parent)].push_back(id);
    if (item.kind == MenuItem::Kind::Submenu) index(id, item.items);
  }
}

GVariant* DbusMenuLayout::properties(gint32 id, const gchar* const* names) const {
  // A null or empty names list asks for every property.
  auto wanted = [names](const char* name) { return !names || !*names || g_strv_contains(names, name); };
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted("children-display"))
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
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
    // Every item is reported as visible; MenuItem's visibility is not consulted.
    add("visible", g_variant_new_boolean(TRUE));
    if (item.kind == MenuItem::Kind::Check) {
      add("toggle-type", g_variant_new_string("checkmark"));
      // Reported as 1 when checked and 0 when not.
      add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
    }
    if (item.kind == MenuItem::Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
  }
  return g_variant_builder_end(&props);
}

GVariant* DbusMenuLayout::layout(gint32 id, gint32 depth, const gchar* const* names) const {
  GVariantBuilder kids;
  g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
  // A depth of 0 gives an empty children array. A negative depth stays -1 at every level, so the
  // whole subtree is sent. Depth 1 from the root lists the top-level items, each with an empty
  // children array.
  if (depth != 0)
    for (gint32 child : children_[std::size_t(id)])
      g_variant_builder_add(&kids, "v", layout(child, depth < 0 ? -1 : depth - 1, names));
  // Passing &kids for "av" ends the builder, and the floating properties dictionary is consumed by
  // the @ form.
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &kids);
}

// ---- DbusMenuExport

DbusMenuExport::DbusMenuExport(const std::optional<Menu>& menu, std::function<void(const MenuEvent&)> on_menu)
    : layout_(menu), on_menu_(std::move(on_menu)) {}

DbusMenuExport::~DbusMenuExport() {
  // The object is unregistered only if registration succeeded; bus_ is still held here because
  // members are destroyed after this body runs.
  if (object_) g_dbus_connection_unregister_object(bus_.get(), object_);
}

bool DbusMenuExport::attach(GDBusConnection* bus) {
  // The reference keeps the connection alive while the object is registered. bus_ is set even when
  // registration fails, so set_menu still emits on it.
  bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
  // this is the user data handed to both callbacks, and the destructor removes the registration
  // before this object goes away.
  object_ = g_dbus_connection_register_object(bus, kDbusMenuPath, interface_info(), &vtable, this, nullptr, nullptr);
  return object_ != 0;
}

void DbusMenuExport::set_menu(const std::optional<Menu>& menu) {
  layout_.assign(menu);
  // GetLayout replies carry the new revision. LayoutUpdated with parent 0 tells clients that the
  // whole tree changed.
  ++revision_;
  if (bus_)
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kDbusMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

// A click on an enabled item reaches the menu handler after the reply has gone out.
void DbusMenuExport::menu_event(gint32 id, const char* event) {
  // The root (id 0), unknown ids and any event other than "clicked" are ignored.
  if (!layout_.is_item(id) || !g_str_equal(event, "clicked")) return;
  const MenuItem& item = layout_.item(id);
  if (!item.enabled || item.kind == MenuItem::Kind::Separator || item.kind == MenuItem::Kind::Submenu) return;
  // The lambda captures a copy of the handler and the item's id rather than the item itself, so a
  // set_menu before it runs cannot leave it dangling.
  glib::after_replies(bus_.get(), [on_menu = on_menu_, chosen = MenuEvent{item.id}] { on_menu(chosen); });
}

void DbusMenuExport::method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<DbusMenuExport*>(data);
  const DbusMenuLayout& layout = self->layout_;
  auto unknown = [invocation] {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "unknown menu item");
  };
  std::string_view m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    // g_autofree frees only the array; the strings are borrowed from params through ^a&s.
    g_autofree const gchar** names = nullptr;
    g_variant_get(params, "(ii^a&s)", &parent, &depth, &names);
    // Only the root or a known item may be the parent; anything else gets an InvalidArgs error.
    if (parent != 0 && !layout.is_item(parent)) return unknown();
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, layout.layout(parent, depth, names)));
  } else if (m == "GetGroupProperties") {
    g_autoptr(GVariant) ids = g_variant_get_child_value(params, 0);
    g_autofree const gchar** names = nullptr;
    g_variant_get_child(params, 1, "^a&s", &names);
    std::vector<gint32> wanted;
    for (gsize i = 0, n = g_variant_n_children(ids); i < n; ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      wanted.push_back(id);
    }
    // An empty ids list asks for every id, the root included.
    if (wanted.empty())  // all of them
      for (gint32 id = 0; id < layout.size(); ++id) wanted.push_back(id);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    for (gint32 id : wanted)
      if (id == 0 || layout.is_item(id)) g_variant_builder_add(&result, "(i@a{sv})", id, layout.properties(id, names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (id != 0 && !layout.is_item(id)) return unknown();
    // A one-name list limits properties to the asked name. A name the item lacks, such as
    // toggle-state on a plain item, then falls through to the unknown property error.
    const gchar* only[] = {name, nullptr};
    g_autoptr(GVariant) props = g_variant_ref_sink(layout.properties(id, only));
    g_autoptr(GVariant) value = g_variant_lookup_value(props, name, nullptr);
    if (!value)
      return g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                           "unknown property");
    // The out argument has type v, so the value is wrapped in a variant once more.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (id != 0 && !layout.is_item(id)) return unknown();
    // The reply goes out before the click is handled.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->menu_event(id, event);
  } else if (m == "EventGroup") {
    g_autoptr(GVariantIter) events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<gint32, std::string>> clicks;
    gint32 id = 0;
    const gchar* event = nullptr;
    // g_variant_iter_loop frees the borrowed string on the next pass, so each event name is copied
    // into clicks.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (id != 0 && !layout.is_item(id))
        g_variant_builder_add(&errors, "i", id);
      else
        clicks.emplace_back(id, event);
    }
    // The reply lists only the invalid ids; valid events are acted on after it has been sent.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const auto& [item, name] : clicks) self->menu_event(item, name.c_str());
  } else if (m == "AboutToShow") {
    // FALSE because the layout is never changed when a menu opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else {  // AboutToShowGroup
    // Reached by any method name not matched above; both lists are returned empty.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  }
}

GVariant* DbusMenuExport::get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                       GError**, gpointer) {
  std::string_view p = name;
  // The protocol version this object reports.
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  // Any other name, which leaves IconThemePath, gets an empty string array.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace shell
