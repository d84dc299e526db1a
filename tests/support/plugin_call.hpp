#pragma once
// Builds an application on the windowless backend and calls a plugin's command as the command
// channel would after admitting it.
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/channel.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

namespace shell::testing {

struct Answered {
  bool handled = false;
  std::optional<bool> ok;  // unset until the call is answered
  Json value;
};

inline Context plugin_context(std::map<std::string, Json, std::less<>> settings = {}) {
  Context ctx;
  ctx.config.identifier = "com.kelbri.test";
  ctx.config.build.frontend = Url::parse("https://service.test/").value();
  ctx.config.plugins = std::move(settings);
  ctx.package.name = "KELBRI";
  return ctx;
}

inline App build_app(std::unique_ptr<Plugin> plugin, Context context, std::vector<std::string> args = {"kelbri"}) {
  Builder builder;
  builder.args(std::move(args));
  builder.plugin(std::move(plugin));
  auto app = builder.build(std::move(context), std::make_unique<FakeBackend>());
  if (!app) throw std::runtime_error(app.error().message);
  return std::move(app.value());
}

// The call as the channel makes it once admitted: "handled" when the plugin's table has the
// command. Answers given on another thread are waited for.
inline Answered call_plugin(const App& app, std::string_view plugin, std::string_view command,
                            Json args = Json::object()) {
  auto result = std::make_shared<Answered>();
  auto done = std::make_shared<std::promise<void>>();
  const std::string name = "plugin:" + std::string(plugin) + "|" + std::string(command);
  const Command* found = find_command(app, name);
  result->handled = found != nullptr;
  if (!found) return *result;
  Reply reply(std::make_shared<Answer>(name, [result, done](bool ok, Json value) {
    result->ok = ok;
    result->value = std::move(value);
    done->set_value();
  }));
  run_command(*found, Invoke(app, name, std::move(args), "main", "main", true, "https://service.test/"),
              std::move(reply));
  done->get_future().wait();
  return *result;
}

}  // namespace shell::testing
