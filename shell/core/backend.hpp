#pragma once
// What the shell needs of an operating system's windowing layer. One backend per OS
// (shell/linux/ for GTK + WebKitGTK); the core makes no OS calls of its own.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/result.hpp"
#include "shell/core/tray.hpp"
#include "shell/core/window.hpp"

namespace shell {

// A command call as the page's frame sent it. `frame_url` and `main_frame` are what the web
// engine records for the calling frame, never what the page wrote.
struct RawCall {
  std::string window;
  std::string webview;
  std::string frame_url;
  bool main_frame = false;
  std::string body;
  std::uint64_t page = 0;  // the document generation that made the call
  // Settles the call with the reply text; loop thread only; at most once.
  std::function<void(std::string reply)> reply;
};

struct WindowCallbacks {
  std::function<void(RawCall)> on_call;
  std::function<void(WindowEvent&)> on_event;
  // A new document was committed in the web view; calls of older documents are stale.
  std::function<void(std::uint64_t page)> on_page;
};

struct WebviewSetup {
  std::string url;                     // absolute
  std::vector<InitScript> scripts;     // in injection order
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  // Hands a message to the page's event sink (the shell's page script).
  virtual void send_to_page(const std::string& message) = 0;
};

class NativeTray {
 public:
  virtual ~NativeTray() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Queues `task` for the loop thread; false once the loop no longer accepts work.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool on_loop_thread() const = 0;
  // Runs the event loop on the calling thread: `on_start` first, then events until quit().
  virtual void run(std::function<void()> on_start) = 0;
  virtual void quit() = 0;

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
