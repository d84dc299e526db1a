// The notification-area icon on Linux: a StatusNotifierItem with its menu exported as
// com.canonical.dbusmenu while a StatusNotifierWatcher is on the session bus, and an XEmbed
// icon while none is.
#include "shell/linux/gtk_tray.hpp"

#include "shell/linux/gtk_tray_dbusmenu.hpp"
#include "shell/linux/gtk_tray_item.hpp"
#include "shell/linux/gtk_tray_xembed.hpp"

namespace shell {
namespace {

class GtkTray : public NativeTray {
 public:
  GtkTray(const TrayConfig& config, std::function<void(const MenuEvent&)> on_menu,
          std::function<void(const TrayIconEvent&)> on_icon)
      : icon_(config, on_menu, on_icon),
        item_(config, on_icon, [this](bool shown) { icon_.show(shown); }),
        menu_(config.menu, on_menu) {
    // The item and its menu go on a connection of their own; the item is named and looks for
    // the watcher only when both are there.
    bool exported = item_.connect();
    if (item_.bus()) exported = menu_.attach(item_.bus()) && exported;
    if (exported)
      item_.publish();
    else
      icon_.show(true);
  }

  void set_icon(std::optional<Image> icon) override {
    item_.set_icon(icon);
    icon_.set_icon(icon);
  }

  void set_menu(std::optional<Menu> menu) override {
    icon_.set_menu(menu);
    item_.set_has_menu(menu.has_value());
    menu_.set_menu(menu);
  }

  void set_tooltip(std::optional<std::string> text) override {
    item_.set_tooltip(text);
    icon_.set_tooltip(text);
  }

  void set_title(std::optional<std::string> text) override {
    item_.set_title(text);
    icon_.set_title(text);
  }

  void set_visible(bool visible) override {
    item_.set_visible(visible);
    icon_.set_visible(visible);
  }

  void set_show_menu_on_left_click(bool on) override {
    item_.set_menu_on_left_click(on);
    icon_.set_menu_on_left_click(on);
  }

 private:
  // Destroyed in reverse: the menu object leaves the bus before the item closes it.
  XEmbedIcon icon_;
  StatusNotifierItem item_;
  DbusMenuExport menu_;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> make_gtk_tray(const TrayConfig& config,
                                                  std::function<void(const MenuEvent&)> on_menu,
                                                  std::function<void(const TrayIconEvent&)> on_icon) {
  return std::unique_ptr<NativeTray>(new GtkTray(config, std::move(on_menu), std::move(on_icon)));
}

}  // namespace shell
