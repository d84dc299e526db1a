#pragma once
// Plugins: named units initialised when the shell is built, with their settings from the context.
#include <string>
#include <string_view>

#include "shell/core/command.hpp"
#include "shell/core/json.hpp"
#include "shell/core/result.hpp"
#include "shell/core/window.hpp"

namespace shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // `settings` is the context's value under the plugin's name, or null.
  virtual Status initialize(const App& app, const Json* settings) {
    (void)app;
    (void)settings;
    return {};
  }
  // The page commands "plugin:<name>|<command>", by <command>.
  virtual const CommandTable& commands() const {
    static const CommandTable none;
    return none;
  }
  virtual void on_window_created(const App& app, const Window& window) {
    (void)app;
    (void)window;
  }
  virtual void on_window_event(const App& app, const Window& window, WindowEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }
  // The loop is about to end after an exit request.
  virtual void on_exit(const App& app) { (void)app; }
  // Whether pages get the context's script tagged with this plugin's name.
  virtual bool wants_page_script() const { return true; }
};

}  // namespace shell
