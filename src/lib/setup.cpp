/*
 * Creates the undecorated main window with the offline overlay script injected into the main
 * frame, builds the tray menu whose item ids the tray handlers match, listens for deep links and
 * starts the update check on another thread. The first failing build step returns its error and
 * skips the rest.
 */
#include "src/lib/lib.hpp"

namespace app_lib {

shell::Status setup_app(shell::App& app) {
  shell::WindowBuilder window(app, "main", "/");
  window.title("KELBRI").inner_size(1280, 800).min_inner_size(800, 600);
  window.resizable(true).decorations(false).shadow(true);
  window.initialization_script(std::string(OFFLINE_OVERLAY_SCRIPT), /*main_frame_only=*/true);
  if (auto built = window.build(); !built) return built.error();

  auto show = shell::MenuItem::with_id(app, "show", "Open KELBRI", true, std::nullopt);
  if (!show) return show.error();
  auto quit = shell::MenuItem::with_id(app, "quit", "Quit KELBRI", true, std::nullopt);
  if (!quit) return quit.error();
  auto menu = shell::Menu::with_items(app, {*show, *quit});
  if (!menu) return menu.error();

  (void)app.listen("deep-link://new-url", forward_deep_link);

  // app is captured by value so the spawned check holds its own handle.
  app.spawn([app] { background_update_check(app); });

  shell::TrayIconBuilder tray;
  tray.menu(*menu)
      .show_menu_on_left_click(false)
      .icon(app.default_window_icon())
      .tooltip("KELBRI")
      .on_menu_event(on_tray_menu_event)
      .on_tray_icon_event(on_tray_icon_event);
  if (auto built = tray.build(app); !built) return built.error();
  return {};
}

}  // namespace app_lib
