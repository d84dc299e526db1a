#pragma once
// What the page of a new window gets, in an application built on the windowless backend.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/channel.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

namespace shell::testing {

// A plugin of a given name and nothing else, in place of one whose work a test does not need.
class StandIn : public Plugin {
 public:
  explicit StandIn(std::string name, bool wants_script = true) : name_(std::move(name)), wants_(wants_script) {}
  std::string name() const override { return name_; }
  bool wants_page_script() const override { return wants_; }

 private:
  std::string name_;
  bool wants_;
};

struct Page {
  std::vector<InitScript> scripts;  // in injection order
  std::string key;                  // this run's invoke key
  std::vector<std::string> sources() const {
    std::vector<std::string> out;
    for (const auto& s : scripts) out.push_back(s.source);
    return out;
  }
};

// The page of window "main" in an application of `plugins` on `context`.
inline Page page_of(std::vector<std::unique_ptr<Plugin>> plugins, Context context) {
  auto backend = std::make_unique<FakeBackend>();
  FakeBackend* fake = backend.get();
  Builder builder;
  for (auto& plugin : plugins) builder.plugin(std::move(plugin));
  auto app = builder.build(std::move(context), std::move(backend));
  if (!app) throw std::runtime_error(app.error().message);
  if (auto window = WindowBuilder(*app, "main", "/").build(); !window) throw std::runtime_error(window.error().message);
  return {fake->last_window->webview.scripts, state_of(*app).channel->invoke_key()};
}

}  // namespace shell::testing
