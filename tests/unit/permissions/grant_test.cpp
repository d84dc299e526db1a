/*
 * Checks the command authority that the program's configuration builds for its pages. The allowed
 * grant must equal a table of plugin commands, key for key and in order, each entry admitting only
 * the main window from local pages. The opener must carry one scope, taken from its default URL
 * permission. Keys that no page permission names must stay absent, and resolve must admit only
 * exact keys called from "main" by a local origin. The authority is built once through a
 * function-local static and shared by every test, which only read it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/permissions/authority.hpp"

namespace {

using shell::acl::Authority;
using shell::acl::CallOrigin;
using Strings = std::vector<std::string>;

// Built on first use and kept until the process ends; it is const, so every test sees the same
// grant and none needs a fresh copy.
const Authority& authority() {
  static const Authority a = kelbri::config::build_command_authority();
  return a;
}

// The main window's grant, plugin by plugin, in the byte order of the full keys.
const std::vector<std::pair<std::string, Strings>>& expected_grant() {
  // Each pair becomes keys of the form "plugin:<plugin>|<command>" in the first test. The list
  // sizes add up to the 127 keys checked there: 8+1+4+5+22+16+2+8+1+12+4+4+3+37.
  static const std::vector<std::pair<std::string, Strings>> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "toolkit_version", "version"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "show",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize"}},
  };
  return table;
}

// Every key of the allowed map must hold exactly one entry. That entry must admit local pages of
// the window "main" and carry no remote URL, webview list or scope id.
TEST(CommandGrant, EqualsThePageTable) {
  const auto& grant = authority().grant;
  Strings expected, actual;
  std::map<std::string, std::size_t> per_plugin;
  for (const auto& [plugin, commands] : expected_grant()) {
    // Expected keys are built in table order and compared as a whole vector, so a key out of place
    // fails as surely as a missing one.
    for (const auto& c : commands) expected.push_back("plugin:" + plugin + "|" + c);
  }
  for (const auto& [key, entries] : grant.allowed) {
    actual.push_back(key);
    // The plugin name is the text between the 7-character prefix "plugin:" and the first '|'. For
    // example, "plugin:deep-link|get_current" has '|' at 16, giving substr(7, 9) = "deep-link".
    per_plugin[key.substr(7, key.find('|') - 7)] += 1;
    // ASSERT ends the test at the first key without exactly one entry, because entries[0] is read
    // on the next line.
    ASSERT_EQ(entries.size(), 1u) << key;
    const auto& e = entries[0];
    EXPECT_TRUE(e.local) << key;
    EXPECT_FALSE(e.remote_url.has_value()) << key;
    ASSERT_EQ(e.windows.size(), 1u) << key;
    EXPECT_EQ(e.windows[0].text(), "main");
    EXPECT_TRUE(e.webviews.empty()) << key;
    EXPECT_FALSE(e.scope_id.has_value()) << key;
  }
  // The size is checked on its own so that a wrong count reads clearly before the longer vector
  // comparison.
  EXPECT_EQ(actual.size(), 127u);
  EXPECT_EQ(actual, expected);  // the table's order is the map's key order

  // Per-plugin counts point a mismatch at one plugin when the full comparison fails; they sum to
  // the same 127.
  const std::map<std::string, std::size_t> counts = {
      {"app", 8},  {"deep-link", 1}, {"event", 4}, {"image", 5},   {"menu", 22},   {"notification", 16}, {"opener", 2},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window-state", 3},  {"window", 37},
  };
  EXPECT_EQ(per_plugin, counts);

  // '-' sorts before '|': every "window-state" key precedes every "window" key.
  EXPECT_LT(std::string("plugin:window-state|save_window_state"), std::string("plugin:window|activity_name"));
  // The last "window-state" key must be followed directly by the first "window" key, so no other
  // key sorts between the two groups.
  auto last_state = grant.allowed.find("plugin:window-state|save_window_state");
  ASSERT_NE(last_state, grant.allowed.end());
  EXPECT_EQ(std::next(last_state)->first, "plugin:window|activity_name");

  // The grant denies nothing, keeps no per-command scopes and does not set app_permissions.
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  EXPECT_FALSE(grant.app_permissions);
}

// The opener is the only plugin with a scope. Its allowed values equal those of the catalogue's
// "allow-default-urls" permission: four values, beginning with mailto and ending with https.
TEST(CommandGrant, OpenerScopeIsTheDefaultUrls) {
  const auto& scopes = authority().grant.plugin_scopes;
  ASSERT_EQ(scopes.size(), 1u);
  ASSERT_EQ(scopes.begin()->first, "opener");
  const auto& scope = scopes.begin()->second;
  EXPECT_TRUE(scope.denied.empty());
  // The result is dereferenced without a check; the test relies on the catalogue holding this
  // permission together with an allowed scope.
  const auto& defaults = *authority().catalogue.find_permission("opener", "allow-default-urls");
  EXPECT_EQ(scope.allowed, *defaults.allowed_scope);
  ASSERT_EQ(scope.allowed.size(), 4u);
  EXPECT_EQ(scope.allowed.front(), (shell::Json{{"url", "mailto:*"}}));
  EXPECT_EQ(scope.allowed.back(), (shell::Json{{"url", "https://*"}}));
}

// Commands of the plugins and of the program itself that no page permission names must have no
// key. Program commands such as "quit_app" carry no "plugin:" prefix.
TEST(CommandGrant, LeavesOutWhatNoPagePermissionNames) {
  const auto& allowed = authority().grant.allowed;
  for (const char* key :
       {"plugin:log|log", "plugin:opener|open_path", "plugin:deep-link|register", "plugin:deep-link|unregister",
        "plugin:deep-link|is_registered", "plugin:window|set_size", "plugin:window|set_title", "plugin:window|center",
        "plugin:window|create", "plugin:window|destroy", "plugin:app|app_hide", "plugin:webview|print",
        "plugin:window|new", "plugin:app|quit_app", "quit_app", "get_pending_update", "install_update"}) {
    EXPECT_EQ(allowed.count(key), 0u) << key;
  }
  // This loop covers every log command, not only the single "log" key listed above.
  for (const auto& [key, entries] : allowed) {
    EXPECT_FALSE(key.starts_with("plugin:log|")) << key;
  }
}

// resolve takes the command key, two window labels and the call origin; a non-empty result means
// the call is admitted.
TEST(CommandGrant, ResolvesOnlyExactKeysForMainFromLocalPages) {
  // The local origin carries a full URL with a path, query and fragment, and granted keys are
  // still admitted with it.
  const CallOrigin local{true, "https://app.kelbri.chat/chat?room=1#end"};
  const CallOrigin remote{false, "https://elsewhere.example/"};
  struct Case {
    const char* command;
    const char* window;
    const CallOrigin* origin;
    bool admitted;
  };
  // Matching is exact. A change of case, a trailing space, a missing '|' part or any window label
  // other than "main" refuses the call, and so does a remote origin, even for a granted key.
  const Case cases[] = {
      {"plugin:window|close", "main", &local, true},
      {"plugin:window|start_dragging", "main", &local, true},
      {"plugin:opener|open_url", "main", &local, true},
      {"plugin:app|toolkit_version", "main", &local, true},
      {"plugin:window-state|filename", "main", &local, true},
      {"plugin:Window|close", "main", &local, false},
      {"plugin:window|Close", "main", &local, false},
      {"plugin:window|close ", "main", &local, false},
      {"plugin:window", "main", &local, false},  // no '|' part
      {"plugin:", "main", &local, false},
      {"plugin:window|set_size", "main", &local, false},
      {"plugin:log|log", "main", &local, false},
      {"plugin:opener|open_path", "main", &local, false},
      {"quit_app", "main", &local, false},  // own commands have no entry
      {"plugin:window|close", "Main", &local, false},
      {"plugin:window|close", "main2", &local, false},
      {"plugin:window|close", "", &local, false},
      {"plugin:window|close", "settings", &local, false},
      {"plugin:window|close", "main", &remote, false},
      {"plugin:updater|check", "main", &remote, false},
  };
  for (const Case& c : cases) {
    auto found = authority().grant.resolve(c.command, c.window, "main", *c.origin);
    // A non-empty result means admitted. An admitted call must match exactly one entry, the single
    // one that each key holds.
    EXPECT_EQ(!found.empty(), c.admitted) << c.command << " window " << c.window;
    if (c.admitted) {
      EXPECT_EQ(found.size(), 1u);
    }
  }
  // Remote is refused for every key of the grant, and so is any window but "main".
  for (const auto& [key, entries] : authority().grant.allowed) {
    EXPECT_TRUE(authority().grant.resolve(key, "main", "main", remote).empty()) << key;
    EXPECT_TRUE(authority().grant.resolve(key, "other", "other", local).empty()) << key;
    // This check keeps the loop from passing trivially: every granted key must still be admitted
    // for "main" from a local page.
    EXPECT_FALSE(authority().grant.resolve(key, "main", "main", local).empty()) << key;
  }
}

}  // namespace
