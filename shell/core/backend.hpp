#pragma once
// What the shell needs of an operating system's windowing layer. One backend per OS
// (shell/linux/ for GTK + WebKitGTK); the core makes no OS calls of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/result.hpp"
#include "shell/core/tray.hpp"
#include "shell/core/window.hpp"

namespace shell {

// An answer as the page script takes it: whether the call succeeded, and its value as the text of
// a JSON string value itself (`plain`, so the page need not parse it) or as JSON text.
struct PageAnswer {
  bool ok = false;
  bool plain = false;
  std::string text;
};

// A command call as the page's frame sent it. `frame_url` and `main_frame` are what the web
// engine records for the calling frame, never what the page wrote. The texts are valid while the
// call is handed over only.
struct RawCall {
  std::string_view window;
  std::string_view webview;
  std::string_view frame_url;
  bool main_frame = false;
  std::string_view body;
  std::uint64_t page = 0;  // the document generation that made the call
  // Settles the call; loop thread only; at most once.
  std::function<void(PageAnswer)> reply;
};

struct WindowCallbacks {
  std::function<void(RawCall)> on_call;
  std::function<void(WindowEvent&)> on_event;
  // A new document was committed in the web view; calls of older documents are stale.
  std::function<void(std::uint64_t page)> on_page;
};

struct WebviewSetup {
  std::string url;                  // absolute
  std::vector<InitScript> scripts;  // in injection order
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A display, in physical pixels of the virtual screen.
struct Monitor {
  std::string name;  // may be empty
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;  // the part not taken by panels and docks
  PhysicalSize work_size;
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
};

// One native window with its web view. Loop thread only. Sizes and positions are physical
// pixels: the inner size is the web view's area; the outer size and position are those of the
// visible window with its system frame, if any (a drop shadow is not part of it).
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // Makes the window visible in its current state; a minimised window stays minimised.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Raises and focuses a visible, non-minimised window; otherwise does nothing.
  virtual void set_focus() = 0;
  // Hands a message to the page's event sink (the shell's page script).
  virtual void send_to_page(const std::string& message) = 0;

  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::string title() const = 0;
  virtual Theme theme() const = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_decorated() const = 0;  // has the system frame
  virtual bool is_resizable() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_closable() const = 0;
  virtual bool is_enabled() const = 0;
  virtual bool is_always_on_top() const = 0;

  virtual void set_size(PhysicalSize inner) = 0;
  virtual void set_position(PhysicalPosition outer) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void set_fullscreen(bool on) = 0;
  // As the window's close button: raises CloseRequested, then the window is destroyed unless a
  // handler prevented it. The window may be gone when this returns.
  virtual void close() = 0;
  // Lets the user move the window with the mouse button that is held down now, if any.
  virtual void start_dragging() = 0;

  // Every monitor, in the system's order.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual PhysicalPosition cursor_position() const = 0;

  // Opens the web view's inspector, or closes it when it is open.
  virtual void toggle_devtools() = 0;
};

// A notification-area icon. Loop thread only. Removed when destroyed.
class NativeTray {
 public:
  virtual ~NativeTray() = default;
  // An icon that cannot be converted is left out, as none.
  virtual void set_icon(std::optional<Image> icon) = 0;
  virtual void set_menu(std::optional<Menu> menu) = 0;
  virtual void set_tooltip(std::optional<std::string> text) = 0;
  virtual void set_title(std::optional<std::string> text) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void set_show_menu_on_left_click(bool on) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Queues `task` for the loop thread; false once the loop no longer accepts work.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool on_loop_thread() const = 0;
  // Runs the event loop on the calling thread: `on_start` first, then events until quit().
  // While the loop runs, the system's request to end the program (a session's log-out, an
  // interrupt, a hang-up) calls `on_end_request` on the loop thread, once; a further request
  // ends the process at once.
  virtual void run(std::function<void()> on_start, std::function<void()> on_end_request) = 0;
  virtual void quit() = 0;

  // Builds the window hidden, whatever `config.visible` says: the shell shows it once its
  // plugins have set it up.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config, const WebviewSetup& webview,
                                                              const Image& default_icon, WindowCallbacks callbacks) = 0;
  // The tray reports menu clicks and icon events through these, on the loop thread.
  virtual Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config,
                                                          std::function<void(const MenuEvent&)> on_menu,
                                                          std::function<void(const TrayIconEvent&)> on_icon) = 0;
  // Replaces this process with a new start of the program with `args` (its first element the program).
  virtual void restart(const std::vector<std::string>& args) = 0;
  // The user's roaming application-data folder.
  virtual std::filesystem::path roaming_data_dir() const = 0;
};

// The backend of the OS this program was built for.
std::unique_ptr<Backend> make_platform_backend();

}  // namespace shell
