#pragma once
// Calls one page command of an application's plugin directly, as the command channel would.
#include <memory>
#include <string>

#include "shell/core/app.hpp"

namespace shell::testing {

// [ok, value] of "plugin:<area>|<command>" from window "main"; "not handled" when no answer came.
inline Json call_plugin(const App& app, const std::string& area, const std::string& command, Json args) {
  Json answer = "not handled";
  auto settle = std::make_shared<Answer>([&](bool ok, Json value) { answer = Json::array({ok, std::move(value)}); });
  Invoke call(app.shared(), "plugin:" + area + "|" + command, std::move(args), "main", "main", true, "", settle);
  for (auto& plugin : app.shared()->plugins)
    if (plugin->name() == area) plugin->handle(call, command);
  return answer;
}

}  // namespace shell::testing
