/*
 * Shows the tray through GtkStatusIcon, creating the icon on the first show(true) and pushing
 * later setter changes into it only once it exists. Button events from the icon become
 * TrayIconEvent values for on_icon, and on a qualifying release a GtkMenu built from the stored
 * Menu is popped up and kept until the menu is replaced. Activated menu items carry a pointer back
 * to their MenuItem and report its id through on_menu from the main loop.
 */
#define GDK_DISABLE_DEPRECATION_WARNINGS  // GtkStatusIcon
#include "shell/linux/gtk_tray_xembed.hpp"

#include "shell/core/panic.hpp"

namespace shell {
namespace {

// GDK numbers the buttons 1 left, 2 middle, 3 right; on_button ignores every other button.
std::optional<TrayIconEvent::Button> button_of(guint number) {
  switch (number) {
    case 1: return TrayIconEvent::Button::Left;
    case 2: return TrayIconEvent::Button::Middle;
    case 3: return TrayIconEvent::Button::Right;
    default: return std::nullopt;
  }
}

}  // namespace

// Only the pixbuf is prepared here; the GtkStatusIcon itself waits for show(true).
XEmbedIcon::XEmbedIcon(const TrayConfig& config, std::function<void(const MenuEvent&)> on_menu,
                       std::function<void(const TrayIconEvent&)> on_icon)
    : menu_(config.menu),
      menu_on_left_click_(config.menu_on_left_click),
      tooltip_(config.tooltip.value_or("")),
      title_(config.title.value_or("")),
      on_menu_(std::move(on_menu)),
      on_icon_(std::move(on_icon)) {
  if (config.icon) pixbuf_ = glib::pixbuf_from(*config.icon);
}

void XEmbedIcon::show(bool shown) {
  shown_ = shown;
  // Until the icon exists, show(false) only records the state; the first show(true) builds it from
  // the stored pixbuf, tooltip and title and hooks both press and release to on_button.
  if (!status_icon_) {
    if (!shown) return;
    status_icon_.reset(pixbuf_ ? gtk_status_icon_new_from_pixbuf(pixbuf_.get()) : gtk_status_icon_new());
    if (!tooltip_.empty()) gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip_.c_str());
    if (!title_.empty()) gtk_status_icon_set_title(status_icon_.get(), title_.c_str());
    g_signal_connect(status_icon_.get(), "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(status_icon_.get(), "button-release-event", G_CALLBACK(on_button), this);
  }
  // Visible only while the owner shows it and set_visible has not hidden it.
  gtk_status_icon_set_visible(status_icon_.get(), shown_ && visible_);
}

void XEmbedIcon::set_icon(const std::optional<Image>& icon) {
  pixbuf_ = icon ? glib::pixbuf_from(*icon) : nullptr;
  if (status_icon_) gtk_status_icon_set_from_pixbuf(status_icon_.get(), pixbuf_.get());
}

void XEmbedIcon::set_menu(const std::optional<Menu>& menu) {
  // The built menu's widgets hold pointers into the current menu_'s items, so the popup is dropped
  // before menu_ is replaced; the next popup() rebuilds it from the new menu.
  popup_.reset();
  menu_ = menu;
}

void XEmbedIcon::set_tooltip(const std::optional<std::string>& text) {
  tooltip_ = text.value_or("");
  // An unset text passes null and clears the tooltip; an empty one is set as it is.
  if (status_icon_) gtk_status_icon_set_tooltip_text(status_icon_.get(), text ? tooltip_.c_str() : nullptr);
}

void XEmbedIcon::set_title(const std::optional<std::string>& text) {
  title_ = text.value_or("");
  if (status_icon_) gtk_status_icon_set_title(status_icon_.get(), title_.c_str());
}

void XEmbedIcon::set_visible(bool visible) {
  visible_ = visible;
  if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), shown_ && visible_);
}

gboolean XEmbedIcon::on_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
  auto* self = static_cast<XEmbedIcon*>(data);
  auto button = button_of(e->button);
  if (!button) return FALSE;
  // Root coordinates are multiplied by the window's scale factor, e.g. 100 at scale 2 becomes 200.
  int scale = e->window ? gdk_window_get_scale_factor(e->window) : 1;
  TrayIconEvent event{TrayIconEvent::Kind::Click, *button, TrayIconEvent::ButtonState::Down, e->x_root * scale,
                      e->y_root * scale};
  // GDK sends a double click as an extra GDK_2BUTTON_PRESS after the two ordinary presses; it is
  // reported as DoubleClick with Down. Other event types, such as triple presses, are left
  // unhandled.
  if (e->type == GDK_2BUTTON_PRESS)
    event.kind = TrayIconEvent::Kind::DoubleClick;
  else if (e->type == GDK_BUTTON_RELEASE)
    event.state = TrayIconEvent::ButtonState::Up;
  else if (e->type != GDK_BUTTON_PRESS)
    return FALSE;
  guard([&] { self->on_icon_(event); });
  bool opens_menu =
      *button == TrayIconEvent::Button::Right || (*button == TrayIconEvent::Button::Left && self->menu_on_left_click_);
  // The menu opens on release only, after on_icon has seen that release.
  if (e->type == GDK_BUTTON_RELEASE && opens_menu) self->popup(e);
  return TRUE;
}

// The menu's bottom edge at the pointer.
void XEmbedIcon::popup(GdkEventButton* e) {
  if (!menu_) return;
  // Built once and reused; g_object_ref_sink takes the floating reference, so popup_'s deleter can
  // both destroy the menu and drop that reference.
  if (!popup_) {
    popup_.reset(GTK_WIDGET(g_object_ref_sink(popup_menu(menu_->items))));
    gtk_widget_show_all(popup_.get());
  }
  // A 1x1 rectangle at the pointer; the rectangle's north-west corner anchors the menu's
  // south-west corner, so the menu opens upward from the click.
  GdkRectangle at{int(e->x_root), int(e->y_root), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(popup_.get()), gdk_screen_get_root_window(gdk_screen_get_default()), &at,
                         GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_SOUTH_WEST, reinterpret_cast<GdkEvent*>(e));
}

// Recurses for submenus, each attached to its item and so owned by the item's widget tree.
GtkWidget* XEmbedIcon::popup_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      // Plain and submenu items both get a labelled item.
      default: widget = gtk_menu_item_new_with_label(item.text.c_str());
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == MenuItem::Kind::Submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), popup_menu(item.items));
    } else if (item.kind != MenuItem::Kind::Separator) {
      // The pointer refers into menu_'s items and stays valid only while menu_ is unchanged, which
      // set_menu ensures by dropping the popup first.
      g_object_set_data(G_OBJECT(widget), "item", const_cast<MenuItem*>(&item));
      g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  return menu;
}

// From the main loop: the handler may replace the menu that is emitting the signal.
void XEmbedIcon::on_menu_item(GtkMenuItem* widget, gpointer data) {
  auto* self = static_cast<XEmbedIcon*>(data);
  // The id is copied out here, while the item is still valid.
  auto* item = static_cast<const MenuItem*>(g_object_get_data(G_OBJECT(widget), "item"));
  glib::on_main_loop([on_menu = self->on_menu_, chosen = MenuEvent{item->id}] { on_menu(chosen); });
}

}  // namespace shell
