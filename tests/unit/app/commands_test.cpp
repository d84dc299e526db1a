// The program's command tables against the command grant resolved from the catalogue.
#include <gtest/gtest.h>

#include "config/permissions/authority.hpp"
#include "shell/core/builtin.hpp"
#include "shell/plugins/updater/plugin.hpp"
#include "src/lib/lib.hpp"
#include "tests/support/plugin_call.hpp"

namespace app_lib {
namespace {

// Every granted or denied key names a command some table declares: "plugin:<name>|<command>" in
// that plugin's table (the shell's own, then the program's as run() registers them), any other
// key in the program's own table.
TEST(CommandTables, EveryKeyOfTheGrantNamesADeclaredCommand) {
  auto plugins = shell::builtin_plugins();
  for (auto& plugin : registered_plugins()) plugins.push_back(std::move(plugin));
  auto declared = [&](std::string_view key) {
    auto named = shell::plugin_command(key);
    if (!named) return commands().find(key) != nullptr;
    // A later plugin of a name replaces an earlier one.
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
      if ((*it)->name() == named->plugin) return (*it)->commands().find(named->command) != nullptr;
    return false;
  };
  const auto grant = kelbri::config::build_command_authority().grant;
  std::size_t keys = 0;
  for (const auto* list : {&grant.allowed, &grant.denied})
    for (const auto& [key, entries] : *list) {
      ++keys;
      EXPECT_TRUE(declared(key)) << key;
    }
  EXPECT_GT(keys, 100u);  // the whole grant, not an empty one

  // And the lookup is by exact name.
  for (const char* key :
       {"plugin:app|Version", "plugin:app|version ", "plugin:apps|version", "plugin:app", "Quit_app"}) {
    EXPECT_FALSE(declared(key)) << key;
  }
}

// The updater's own download and install take the update that its check found, by resource id.
TEST(CommandTables, TheUpdatersCommandsRefuseAnUnknownUpdateAtOnce) {
  shell::App app = shell::testing::build_app(shell::plugins::updater(), shell::testing::plugin_context());
  for (const char* command : {"download", "install", "download_and_install"})
    for (const shell::Json& rid :
         {shell::Json(), shell::Json(7), shell::Json("1"), shell::Json(std::uint64_t(1) << 32)}) {
      SCOPED_TRACE(std::string(command) + " " + rid.dump());
      auto answered = shell::testing::call_plugin(app, "updater", command, {{"rid", rid}});
      EXPECT_EQ(answered.ok, false);
      EXPECT_EQ(answered.value, "invalid args for command " + std::string(command) + ": no update with that `rid`");
    }
}

}  // namespace
}  // namespace app_lib
