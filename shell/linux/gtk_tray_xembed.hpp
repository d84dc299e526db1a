#pragma once
// A tray as an XEmbed icon (GtkStatusIcon), for desktops without a StatusNotifierWatcher.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/tray.hpp"
#include "shell/linux/glib_util.hpp"

namespace shell {

// Reports presses, releases and double clicks as they happen and opens the menu on a release
// of the right button (and of the left one when asked). Loop thread only.
class XEmbedIcon {
 public:
  XEmbedIcon(const TrayConfig& config, std::function<void(const MenuEvent&)> on_menu,
             std::function<void(const TrayIconEvent&)> on_icon);
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  // Whether the icon stands in for the item; it appears only while the tray is visible too.
  void show(bool shown);

  void set_icon(const std::optional<Image>& icon);
  void set_menu(const std::optional<Menu>& menu);
  void set_tooltip(const std::optional<std::string>& text);
  void set_title(const std::optional<std::string>& text);
  void set_visible(bool visible);
  void set_menu_on_left_click(bool on) { menu_on_left_click_ = on; }

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer data);
  static void on_menu_item(GtkMenuItem* widget, gpointer data);
  void popup(GdkEventButton* e);
  GtkWidget* popup_menu(const std::vector<MenuItem>& items);

  // A popup menu is destroyed with its last holder.
  struct DestroyWidget {
    void operator()(GtkWidget* widget) const {
      gtk_widget_destroy(widget);
      g_object_unref(widget);
    }
  };

  std::optional<Menu> menu_;
  bool menu_on_left_click_;
  bool visible_ = true;
  bool shown_ = false;
  std::string tooltip_;
  std::string title_;
  std::function<void(const MenuEvent&)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
  glib::Owned<GdkPixbuf> pixbuf_;
  glib::Owned<GtkStatusIcon> status_icon_;
  std::unique_ptr<GtkWidget, DestroyWidget> popup_;
};

}  // namespace shell
