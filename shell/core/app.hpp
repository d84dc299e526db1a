#pragma once
// The application: its builder and the handle that every handler, command and task holds.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/core/backend.hpp"
#include "shell/core/context.hpp"
#include "shell/core/event.hpp"
#include "shell/core/invoke.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/resources.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/state.hpp"

namespace shell {

class App;
class CommandChannel;

using WindowListener = std::function<void(const Window&, WindowEvent&)>;
using SetupFn = std::function<Status(App&)>;

struct PageMenuItem;

struct TrayEntry {
  std::string id;
  std::unique_ptr<NativeTray> native;
  std::shared_ptr<PageMenuItem> page_menu;  // the page's menu that the tray shows, if any
};

using MenuListener = std::function<void(const App&, const MenuEvent&)>;

struct AppState {
  Context context;
  StateStore state;
  EventBus events;
  Runtime runtime;
  std::unique_ptr<Backend> backend;
  std::vector<std::unique_ptr<Plugin>> plugins;  // in initialisation order
  CommandTable commands;  // the program's own
  std::vector<WindowListener> window_listeners;
  SetupFn setup;
  std::unique_ptr<CommandChannel> channel;
  ResourceTable resources;
  std::vector<std::string> args;  // the program's command line

  // Loop thread only.
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows;
  std::vector<TrayEntry> trays;
  std::vector<MenuListener> menu_listeners;  // every menu event of the application

  std::mutex labels_mutex;
  std::set<std::string> labels;  // every thread may read which windows exist

  std::atomic<bool> exiting{false};
  int exit_code = 0;
};

class App {
 public:
  explicit App(std::shared_ptr<AppState> state) : s_(std::move(state)) {}

  const Context& context() const { return s_->context; }
  const PackageInfo& package_info() const { return s_->context.package; }
  const Image& default_window_icon() const { return s_->context.default_window_icon; }
  const std::vector<std::string>& args() const { return s_->args; }

  template <class T>
  T* state() const {
    return s_->state.try_get<T>();
  }

  // Events to every native listener and every page listener of the name.
  Status emit(std::string event, const Json& payload) const;
  Result<ListenerId> listen(std::string event, EventListener listener) const;
  void unlisten(ListenerId id) const;

  TaskHandle spawn(std::function<void()> task) const { return s_->runtime.spawn(std::move(task)); }

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Queues an exit with `code` to the loop. When the loop no longer accepts it, cleans up and
  // ends the process at once.
  void exit(int code) const;
  // Starts the program again with the same command line, then ends this process.
  [[noreturn]] void restart() const;
  // Asks every window to hide and releases what the shell keeps for them; failures are ignored.
  void cleanup_before_exit() const;

  // The application's own folder: the identifier under the roaming application-data folder.
  std::filesystem::path app_config_dir() const;

  // Runs the event loop on this thread; the process ends inside it with the requested code.
  [[noreturn]] void run();

  bool post(std::function<void()> task) const { return s_->backend->post(std::move(task)); }
  bool on_loop_thread() const { return s_->backend->on_loop_thread(); }
  const std::shared_ptr<AppState>& shared() const { return s_; }

 private:
  std::shared_ptr<AppState> s_;
};

class Builder {
 public:
  Builder();

  // Adds one value of type T, made from `args`; a second value of the same type panics.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    s_->state.manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  // The program's own commands, invoked by bare name.
  Builder& commands(CommandTable commands);
  // A later plugin of the same name replaces the earlier.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& on_window_event(WindowListener listener);
  Builder& setup(SetupFn setup);
  Builder& args(std::vector<std::string> args);

  // Initialises the shell's plugins, then the program's, with the context, on `backend`
  // (normally make_platform_backend()).
  Result<App> build(Context context, std::unique_ptr<Backend> backend);

 private:
  std::shared_ptr<AppState> s_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

template <class T>
Result<T*> Invoke::state() const {
  if (T* value = app_->state.try_get<T>()) return value;
  return fail("state not managed for field `state` on command `" + command +
              "`. The value must be placed in the managed state before this command is used.");
}

}  // namespace shell
