// The notification plugin's answers to the page's commands that need no notification service.
#include <gtest/gtest.h>

#include "config/permissions/authority.hpp"
#include "shell/plugins/notification/plugin.hpp"
#include "tests/support/plugin_call.hpp"

namespace shell::plugins {
namespace {

// Walks every notification key in the grant and calls those that have an expected answer. With no
// notification service, the answers report permission as granted and nothing as pending, active or
// listed. The commands that show a notification are skipped here and tested with bad arguments
// below.
TEST(Notification, EveryGrantedCommandIsAnswered) {
  const std::map<std::string, Json> answers = {
      {"is_permission_granted", true},  {"request_permission", "granted"},
      {"permission_state", "granted"},  {"check_permissions", "granted"},
      {"get_pending", Json::array()},   {"get_active", Json::array()},
      {"list_channels", Json::array()}, {"cancel", nullptr},
      {"remove_active", nullptr},       {"create_channel", nullptr},
      {"delete_channel", nullptr},      {"register_action_types", nullptr},
      {"register_listener", nullptr},
  };
  App app = testing::build_app(notification(), testing::plugin_context());
  const auto authority = kelbri::config::build_command_authority();
  int granted = 0;
  for (const auto& [key, entries] : authority.grant.allowed) {
    if (!key.starts_with("plugin:notification|")) continue;
    ++granted;
    // The command is the text after the first '|'; "plugin:notification|notify" gives "notify".
    const std::string command = key.substr(key.find('|') + 1);
    SCOPED_TRACE(command);
    auto it = answers.find(command);
    if (it == answers.end()) continue;  // the showing commands, below
    auto answered = testing::call_plugin(app, "notification", command);
    ASSERT_TRUE(answered.handled);
    EXPECT_EQ(answered.ok, true);
    EXPECT_EQ(answered.value, it->second);
  }
  // Guards against a loop that checks nothing: the grant must hold all 16 notification keys,
  // matching the count in the grant test.
  EXPECT_EQ(granted, 16);
  // A command outside the grant, such as schedule, is not handled at all.
  EXPECT_FALSE(testing::call_plugin(app, "notification", "schedule").handled);
}

// notify and show need an object with a text title under options. batch needs a non-empty
// notifications list in which every item has one. Each refusal comes back handled, with ok false
// and the message as the value.
TEST(Notification, ShowingNeedsNotificationsWithATitle) {
  App app = testing::build_app(notification(), testing::plugin_context());
  struct Case {
    const char* command;
    Json args;
    const char* refusal;
  };
  const Case cases[] = {
      {"notify", Json::object(), "invalid args for command notify: a notification is an object with a text `title`"},
      {"notify",
       {{"options", {{"body", "no title"}}}},
       "invalid args for command notify: a notification is an object with a text `title`"},
      {"show",
       {{"options", {{"title", 3}}}},
       "invalid args for command show: a notification is an object with a text `title`"},
      {"batch", Json::object(), "invalid args for command batch: no notification given"},
      {"batch", {{"notifications", Json::array()}}, "invalid args for command batch: no notification given"},
      {"batch",
       {{"notifications", Json::array({{{"title", "a"}}, "b"})}},
       "invalid args for command batch: a notification is an object with a text `title`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answered = testing::call_plugin(app, "notification", c.command, c.args);
    ASSERT_TRUE(answered.handled);
    EXPECT_EQ(answered.ok, false);
    EXPECT_EQ(answered.value, c.refusal);
  }
}

}  // namespace
}  // namespace shell::plugins
