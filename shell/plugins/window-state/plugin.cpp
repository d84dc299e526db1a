#include "shell/plugins/window-state/plugin.hpp"

namespace shell::plugins {
namespace {

class WindowState : public Plugin {
 public:
  explicit WindowState(WindowStateOptions options) : options_(std::move(options)) {}
  std::string name() const override { return "window-state"; }

 private:
  WindowStateOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> window_state(WindowStateOptions options) {
  return std::make_unique<WindowState>(std::move(options));
}

}  // namespace shell::plugins
