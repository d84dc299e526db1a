#pragma once
// The application's state behind every App handle. For shell/core's own sources only.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/core/app.hpp"

namespace shell {

class CommandChannel;
struct PageMenuItem;

struct TrayEntry {
  std::string id;
  std::unique_ptr<NativeTray> native;
  std::shared_ptr<PageMenuItem> page_menu;  // the page's menu that the tray shows, if any
};

struct AppState {
  Context context;
  StateStore state;
  EventBus events;
  Runtime runtime;
  std::unique_ptr<Backend> backend;
  std::vector<std::unique_ptr<Plugin>> plugins;  // in initialisation order
  CommandTable commands;                         // the program's own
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

  // Loop thread only: the tray of `id`, or null.
  TrayEntry* tray(std::string_view id) {
    for (auto& entry : trays)
      if (entry.id == id) return &entry;
    return nullptr;
  }
};

// Between handles and the state they share.
struct AppAccess {
  static const std::shared_ptr<AppState>& state(const App& app) { return app.s_; }
  static App app(std::shared_ptr<AppState> state) { return App(std::move(state)); }
};

}  // namespace shell
