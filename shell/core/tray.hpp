#pragma once
// The notification-area icon.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/image.hpp"
#include "shell/core/menu.hpp"
#include "shell/core/result.hpp"

namespace shell {

class App;

struct MenuEvent {
  std::string id;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  double x = 0, y = 0;  // physical position of the pointer
};

struct TrayConfig {
  std::string id;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::function<void(const App&, const MenuEvent&)> on_menu_event;
  std::function<void(const App&, const TrayIconEvent&)> on_tray_icon_event;
};

// A handle to a tray icon; the shell owns the icon itself.
class Tray {
 public:
  const std::string& id() const { return id_; }

 private:
  friend class TrayIconBuilder;
  explicit Tray(std::string id) : id_(std::move(id)) {}

  std::string id_;
};

class TrayIconBuilder {
 public:
  // The default id: the process id and a process-wide sequence number, joined by '-'.
  TrayIconBuilder();
  explicit TrayIconBuilder(std::string id);
  TrayIconBuilder& menu(Menu menu);
  TrayIconBuilder& show_menu_on_left_click(bool on);
  TrayIconBuilder& icon(Image icon);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& title(std::string text);
  TrayIconBuilder& on_menu_event(std::function<void(const App&, const MenuEvent&)> handler);
  TrayIconBuilder& on_tray_icon_event(std::function<void(const App&, const TrayIconEvent&)> handler);
  // The menu handler becomes an application-wide menu listener: it receives the menu events of
  // every tray and every menu. Shows the icon; the shell keeps it until it is removed by id.
  // Fails when a tray of the same id exists.
  Result<Tray> build(const App& app);

  const TrayConfig& config() const { return config_; }

 private:
  TrayConfig config_;
};

}  // namespace shell
