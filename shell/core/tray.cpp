/*
 * Builds tray icons: chained setters fill a TrayConfig, and build refuses an id already present in
 * the app state's trays, wraps the handlers so they reach the app only while its state is alive,
 * asks the backend to create the icon and then records it. The tray's own menu handler goes into
 * the application-wide menu listeners, which every tray's menu callback dispatches to.
 */
#include "shell/core/tray.hpp"

#include <unistd.h>

#include <atomic>

#include "shell/core/app_state.hpp"

namespace shell {

TrayIconBuilder::TrayIconBuilder() {
  static std::atomic<std::uint64_t> sequence{0};
  // The process id plus an atomic counter keeps default ids distinct across builders, even when
  // built from several threads.
  config_.id = std::to_string(getpid()) + "-" + std::to_string(sequence++);
}
TrayIconBuilder::TrayIconBuilder(std::string id) { config_.id = std::move(id); }
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  config_.menu = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool on) {
  config_.menu_on_left_click = on;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::icon(Image icon) {
  config_.icon = std::move(icon);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  config_.tooltip = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::title(std::string text) {
  config_.title = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(std::function<void(const App&, const MenuEvent&)> handler) {
  config_.on_menu_event = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(std::function<void(const App&, const TrayIconEvent&)> handler) {
  config_.on_tray_icon_event = std::move(handler);
  return *this;
}

Result<Tray> TrayIconBuilder::build(const App& app) {
  auto s = AppAccess::state(app);
  // Held weakly so the backend's callbacks do not keep the app state alive; once it is gone they
  // return without calling anything.
  std::weak_ptr<AppState> weak = s;
  for (const auto& entry : s->trays)
    if (entry.id == config_.id) return fail("a tray icon with id `" + config_.id + "` already exists");
  auto on_menu = [weak](const MenuEvent& e) {
    auto st = weak.lock();
    if (!st) return;
    auto listeners = st->menu_listeners;  // a listener may add another
    for (const auto& listener : listeners) listener(AppAccess::app(st), e);
  };
  auto on_icon = [weak, handler = config_.on_tray_icon_event](const TrayIconEvent& e) {
    if (auto st = weak.lock(); st && handler) handler(AppAccess::app(st), e);
  };
  auto tray = s->backend->create_tray(config_, std::move(on_menu), std::move(on_icon));
  if (!tray) return tray.error();
  // The record and the listener are added only after the backend succeeds, so a failed build
  // leaves neither behind.
  s->trays.push_back({config_.id, std::move(tray.value()), nullptr});
  if (config_.on_menu_event) s->menu_listeners.push_back(config_.on_menu_event);
  return Tray(config_.id);
}

}  // namespace shell
