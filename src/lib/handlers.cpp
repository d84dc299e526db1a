/*
 * Turns tray, second-instance and deep-link events into showing the main window, ending the app or
 * re-emitting to the page. A close request hides the window instead, so the app lives on in the
 * tray.
 */
#include "shell/core/panic.hpp"
#include "src/lib/lib.hpp"

namespace app_lib {
namespace {

// Show, then focus, even when show failed; neither restores a minimised window.
void show_main(const shell::App& app) {
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

}  // namespace

void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event) {
  // These ids match the menu items built in setup_app; any other id is ignored.
  if (event.id == "quit")
    app.exit(0);
  else if (event.id == "show")
    show_main(app);
}

void on_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event) {
  using E = shell::TrayIconEvent;
  // Only a completed left click shows the window; a press, a right click or other kinds do
  // nothing.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::ButtonState::Up)
    show_main(app);
}

void hide_on_close(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  if (shell::Status hidden = window.hide(); !hidden) shell::panic(hidden.error().message);
  event.prevent_close();
}

void on_second_instance(const shell::App& app, std::vector<std::string>, std::string) { show_main(app); }

void forward_deep_link(const shell::App& app, const shell::Event& event) { (void)app.emit("deep-link", event.payload); }

}  // namespace app_lib
