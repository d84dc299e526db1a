#pragma once
// The KELBRI desktop client: start-up, its own commands and handlers, and the update flow.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/plugins/updater/updater.hpp"

namespace app_lib {

// The application's single update slot.
struct PendingUpdate {
  std::mutex mutex;
  std::optional<shell::updater::Update> update;
};

// Assembles the window shell and runs it; the process ends inside.
[[noreturn]] void run(int argc, char** argv);

// The body of the context-building thread.
shell::Context create_app_context(shell::Assets assets);

// The program's own commands: `quit_app`, `get_pending_update`, `install_update`.
const shell::CommandTable& commands();
void quit_app(const shell::App& app);
shell::Result<shell::Json> get_pending_update(const shell::Invoke& call);
shell::Result<shell::Json> install_update(const shell::Invoke& call);

// The program's plugins, in the order they are registered after the shell's own.
std::vector<std::unique_ptr<shell::Plugin>> registered_plugins();

shell::Status setup_app(shell::App& app);
void background_update_check(shell::App app);

void on_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);
void on_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);
void hide_on_close(const shell::Window& window, shell::WindowEvent& event);
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);
void forward_deep_link(const shell::App& app, const shell::Event& event);

// Covers the page with a notice while the computer is offline.
extern const std::string_view OFFLINE_OVERLAY_SCRIPT;

}  // namespace app_lib
