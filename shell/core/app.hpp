#pragma once
// The application: its builder and the handle that every handler, command and task holds.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/backend.hpp"
#include "shell/core/command.hpp"
#include "shell/core/context.hpp"
#include "shell/core/event.hpp"
#include "shell/core/invoke.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/resources.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/state.hpp"

namespace shell {

class App;

using WindowListener = std::function<void(const Window&, WindowEvent&)>;
using SetupFn = std::function<Status(App&)>;

using MenuListener = std::function<void(const App&, const MenuEvent&)>;
// A native listener of an application event; it gets the application with the event.
using AppEventListener = std::function<void(const App&, const Event&)>;

struct AppState;
class WeakApp;

class App {
 public:
  const Context& context() const;
  const PackageInfo& package_info() const { return context().package; }
  const Image& default_window_icon() const { return context().default_window_icon; }
  const std::vector<std::string>& args() const;

  template <class T>
  T* state() const {
    return store().try_get<T>();
  }
  // The native objects that pages refer to by resource id.
  ResourceTable& resources() const;
  // The plugin of type T, or null when none is registered.
  template <class T>
  T* plugin() const {
    for (Plugin* p : plugins())
      if (auto* found = dynamic_cast<T*>(p)) return found;
    return nullptr;
  }

  // Events to every native listener and every page listener of the name.
  Status emit(std::string event, const Json& payload) const;
  // The shell holds the application weakly for the listener and drops every listener at exit:
  // a listener needs no handle of its own.
  Result<ListenerId> listen(std::string event, AppEventListener listener) const;
  void unlisten(ListenerId id) const;

  TaskHandle spawn(std::function<void()> task) const;

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // The native window of `label`; loop thread only.
  Result<NativeWindow*> native_window(std::string_view label) const;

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

  bool post(std::function<void()> task) const;
  bool on_loop_thread() const;
  // A handle that does not keep the application alive.
  WeakApp weak() const;

 private:
  friend struct AppAccess;
  explicit App(std::shared_ptr<AppState> state) : s_(std::move(state)) {}
  StateStore& store() const;
  std::vector<Plugin*> plugins() const;

  std::shared_ptr<AppState> s_;
};

class WeakApp {
 public:
  WeakApp() = default;
  // The application while it exists.
  std::optional<App> lock() const;

 private:
  friend class App;
  explicit WeakApp(std::weak_ptr<AppState> state) : s_(std::move(state)) {}

  std::weak_ptr<AppState> s_;
};

class Builder {
 public:
  Builder();

  // Adds one value of type T, made from `args`; a second value of the same type panics.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    store().manage<T>(std::forward<Args>(args)...);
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
  StateStore& store();

  std::shared_ptr<AppState> s_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

template <class T>
Result<T*> Invoke::state() const {
  if (T* value = app().state<T>()) return value;
  return fail("state not managed for field `state` on command `" + command +
              "`. The value must be placed in the managed state before this command is used.");
}

}  // namespace shell
