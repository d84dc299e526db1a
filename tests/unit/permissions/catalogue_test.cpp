/*
 * Checks the permission catalogue returned by build_catalogue. It covers which manifests exist and
 * what they count, and the allow-/deny- identifier rule that ties each permission to one command.
 * It also covers byte-order walking of manifests and permissions, the stored order of default
 * sets, failed lookups, and the one scope-only permission. The built catalogue is shared by every
 * test through a function-local static and is only read. The last test builds its own empty
 * Catalogue to check that insert keeps the first manifest of a name.
 */
#include "config/permissions/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using shell::acl::Catalogue;
using shell::acl::Manifest;
using shell::acl::Permission;
using Strings = std::vector<std::string>;

const Catalogue& catalogue() {
  // Built on the first call only. The static's initialisation runs once, so all tests read the
  // same instance.
  static const Catalogue c = kelbri::config::build_catalogue();
  return c;
}

Strings identifiers(const Manifest& m) {
  Strings out;
  // Order here is whatever walking order the manifest's permissions map has, which later tests
  // expect to be byte order.
  for (const auto& [id, p] : m.permissions) out.push_back(id);
  return out;
}

std::size_t position(const Strings& list, const std::string& item) {
  // Returns list.size() when the item is absent, so a "< size()" check doubles as a "was found"
  // test.
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

TEST(Catalogue, ManifestCounts) {
  struct Row {
    const char* name;
    // commands counts distinct command names across allowed and denied lists, and defaults counts
    // default-set members.
    std::size_t commands, allow, deny, defaults;
  };
  const Row rows[] = {
      {"core", 0, 0, 0, 9},
      {"core:app", 15, 15, 15, 8},
      {"core:event", 4, 4, 4, 4},
      {"core:image", 5, 5, 5, 5},
      {"core:menu", 22, 22, 22, 22},
      {"core:path", 8, 8, 8, 8},
      {"core:resources", 1, 1, 1, 1},
      {"core:tray", 12, 12, 12, 12},
      {"core:webview", 18, 18, 18, 4},
      {"core:window", 78, 78, 78, 28},
      {"deep-link", 4, 4, 4, 1},
      {"log", 1, 1, 1, 1},
      {"notification", 16, 16, 16, 16},
      {"opener", 3, 4, 3, 3},
      {"updater", 4, 4, 4, 4},
      {"window-state", 3, 3, 3, 3},
  };
  Strings expected_names, names;
  std::size_t total = 0;
  for (const Row& row : rows) expected_names.push_back(row.name);
  for (const auto& [name, m] : catalogue().manifests()) {
    names.push_back(name);
    EXPECT_EQ(m.name, name);
    total += m.permissions.size();
  }
  // Byte order puts "core" before "core:app", and every "core:" name before "deep-link" because
  // 'c' < 'd'.
  EXPECT_EQ(names, expected_names);  // walking order is the byte order of the names
  // Sum of the allow and deny columns: 30+8+10+44+16+2+24+36+156+8+2+32+7+8+6 = 389, with core
  // adding none.
  EXPECT_EQ(total, 389u);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Manifest* m = catalogue().find(row.name);
    ASSERT_NE(m, nullptr);
    std::set<std::string> commands;
    std::size_t allow = 0, deny = 0;
    for (const auto& [id, p] : m->permissions) {
      (id.starts_with("allow-") ? allow : deny) += 1;
      commands.insert(p.allowed_commands.begin(), p.allowed_commands.end());
      commands.insert(p.denied_commands.begin(), p.denied_commands.end());
    }
    EXPECT_EQ(commands.size(), row.commands);
    EXPECT_EQ(allow, row.allow);
    EXPECT_EQ(deny, row.deny);
    EXPECT_EQ(m->default_set.identifier, "default");
    EXPECT_EQ(m->default_set.members.size(), row.defaults);
    // Besides default no named sets exist in any manifest; named_set lookups later rely on this.
    EXPECT_TRUE(m->permission_sets.empty());
  }
}

std::string with_dashes(std::string s) {
  // Turns a command spelling into its identifier spelling, e.g. set_focus -> set-focus.
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Every entry but one is an allow/deny pair for one command; default sets name what exists.
TEST(Catalogue, IdentifierRuleAndDefaultMembersHold) {
  for (const auto& [name, m] : catalogue().manifests()) {
    SCOPED_TRACE(name);
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << id;
      // allow-default-urls is skipped because it grants a URL scope instead of a command and has
      // no deny twin.
      if (name == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(p.allowed_scope || p.denied_scope) << id;
      bool allow = id.starts_with("allow-");
      const Strings& own = allow ? p.allowed_commands : p.denied_commands;
      const Strings& other = allow ? p.denied_commands : p.allowed_commands;
      ASSERT_EQ(own.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      EXPECT_EQ(own[0].find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
      // Commands use underscores and identifiers use dashes. For example, command set_focus must
      // be named allow-set-focus or deny-set-focus.
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + with_dashes(own[0]));
      // substr(6) strips "allow-" and substr(5) strips "deny-", so allow-set-focus looks up
      // deny-set-focus and the reverse.
      std::string twin = allow ? "deny-" + id.substr(6) : "allow-" + id.substr(5);
      EXPECT_NE(catalogue().find_permission(name, twin), nullptr) << id;
    }
    for (const std::string& member : m.default_set.members) {
      if (name == "core") {
        ASSERT_TRUE(member.ends_with(":default")) << member;
        // Drops the 8 characters of ":default", turning "core:window:default" into "core:window",
        // which must name an existing manifest.
        EXPECT_NE(catalogue().find(member.substr(0, member.size() - 8)), nullptr) << member;
      } else {
        EXPECT_TRUE(member.starts_with("allow-")) << member;
        EXPECT_NE(catalogue().find_permission(name, member), nullptr) << member;
      }
    }
  }
}

TEST(Catalogue, PermissionsWalkInByteOrder) {
  // Identifiers compare byte by byte, so every "allow-" entry comes before every "deny-" one.
  const Manifest& event = *catalogue().find("core:event");
  EXPECT_EQ(identifiers(event), (Strings{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten", "deny-emit",
                                         "deny-emit-to", "deny-listen", "deny-unlisten"}));

  const Strings window = identifiers(*catalogue().find("core:window"));
  // 78 commands give 78 allow and 78 deny entries. Index 77 is the last allow and index 78 the
  // first deny.
  ASSERT_EQ(window.size(), 156u);
  EXPECT_EQ(window.front(), "allow-activity-name");
  EXPECT_EQ(window[77], "allow-unminimize");
  EXPECT_EQ(window[78], "deny-activity-name");
  // '-' sorts before any letter, so "allow-set-max-size" precedes "allow-set-maximizable". Each
  // pair must also be adjacent, with nothing between them.
  const std::pair<const char*, const char*> before[] = {
      {"allow-set-max-size", "allow-set-maximizable"},  {"allow-set-min-size", "allow-set-minimizable"},
      {"allow-set-size", "allow-set-size-constraints"}, {"allow-set-focus", "allow-set-focusable"},
      {"allow-set-title", "allow-set-title-bar-style"}, {"allow-inner-size", "allow-internal-toggle-maximize"},
      {"allow-is-maximizable", "allow-is-maximized"},
  };
  for (const auto& [first, second] : before) {
    ASSERT_LT(position(window, second), window.size()) << second;
    EXPECT_EQ(position(window, first) + 1, position(window, second)) << first << " / " << second;
  }

  EXPECT_EQ(identifiers(*catalogue().find("opener")),
            (Strings{"allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir",
                     "deny-open-path", "deny-open-url", "deny-reveal-item-in-dir"}));

  // The version command of the shell sorts between its neighbours of the listed order.
  const Strings app = identifiers(*catalogue().find("core:app"));
  // 's' < 't' < 'v' places allow-toolkit-version right between allow-supports-multiple-windows and
  // allow-version.
  std::size_t version = position(app, "allow-toolkit-version");
  EXPECT_EQ(app[version - 1], "allow-supports-multiple-windows");
  EXPECT_EQ(app[version + 1], "allow-version");
}

// Default sets are not sorted like permissions. Members stay in the order they were stored, e.g.
// updater lists allow-download-and-install after allow-install.
TEST(Catalogue, DefaultSetsKeepStoredOrder) {
  struct Row {
    const char* manifest;
    Strings members;
  };
  const Row rows[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                       "allow-inner-position",     "allow-outer-position",
                       "allow-inner-size",         "allow-outer-size",
                       "allow-is-fullscreen",      "allow-is-minimized",
                       "allow-is-maximized",       "allow-is-focused",
                       "allow-is-decorated",       "allow-is-resizable",
                       "allow-is-maximizable",     "allow-is-minimizable",
                       "allow-is-closable",        "allow-is-visible",
                       "allow-is-enabled",         "allow-title",
                       "allow-current-monitor",    "allow-primary-monitor",
                       "allow-monitor-from-point", "allow-available-monitors",
                       "allow-cursor-position",    "allow-theme",
                       "allow-is-always-on-top",   "allow-activity-name",
                       "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"notification",
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
        "allow-register-listener", "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
        "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
        "allow-create-channel", "allow-permission-state"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"deep-link", {"allow-get-current"}},
  };
  for (const Row& row : rows) {
    const auto* set = catalogue().default_set(row.manifest);
    ASSERT_NE(set, nullptr) << row.manifest;
    EXPECT_EQ(set->identifier, "default");
    EXPECT_EQ(set->members, row.members) << row.manifest;
  }
  // A rebuilt catalogue stores the same orders.
  EXPECT_EQ(kelbri::config::build_catalogue().default_set("updater")->members,
            catalogue().default_set("updater")->members);
}

TEST(Catalogue, LookupsThatFindNothing) {
  // Manifest and permission lookups are exact and case-sensitive. Underscore spellings, capitals
  // and the set name "default" all miss.
  EXPECT_EQ(catalogue().find("single-instance"), nullptr);
  EXPECT_EQ(catalogue().find("window"), nullptr);  // manifests are "core:" + area
  EXPECT_EQ(catalogue().default_set("single-instance"), nullptr);
  EXPECT_EQ(catalogue().find_permission("single-instance", "allow-new"), nullptr);
  EXPECT_EQ(catalogue().find_permission("core:window", "allow-set_focus"), nullptr);
  EXPECT_EQ(catalogue().find_permission("core:window", "allow-set-Focus"), nullptr);
  EXPECT_EQ(catalogue().find_permission("core:window", "default"), nullptr);
  EXPECT_NE(catalogue().find_permission("core:window", "allow-set-focus"), nullptr);
  for (const auto& [name, m] : catalogue().manifests()) {
    // named_set finds none of these names in any manifest, not even "default". The default set is
    // reached only through default_set.
    for (const char* set : {"default", "all", "allow-default-urls", ""}) {
      EXPECT_EQ(catalogue().named_set(name, set), nullptr) << name << " / " << set;
    }
  }
}

TEST(Catalogue, SingularPermissions) {
  // The one scope-only permission: no commands and no denied scope. Its allowed scope holds four
  // single-key {"url": pattern} objects in the order listed.
  const Permission* urls = catalogue().find_permission("opener", "allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->allowed_commands.empty());
  EXPECT_TRUE(urls->denied_commands.empty());
  EXPECT_FALSE(urls->denied_scope.has_value());
  ASSERT_TRUE(urls->allowed_scope.has_value());
  const Strings expected{"mailto:*", "tel:*", "http://*", "https://*"};
  ASSERT_EQ(urls->allowed_scope->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& v = (*urls->allowed_scope)[i];
    ASSERT_TRUE(v.is_object()) << v.dump();
    EXPECT_EQ(v.size(), 1u);
    ASSERT_TRUE(v.contains("url") && v["url"].is_string()) << v.dump();
    EXPECT_EQ(v["url"].get<std::string>(), expected[i]);
  }
  // No deny twin exists for the scope-only permission, unlike every command permission.
  EXPECT_EQ(catalogue().find_permission("opener", "deny-default-urls"), nullptr);

  struct Row {
    const char* manifest;
    const char* id;
    Strings allowed, denied;
  };
  const Row rows[] = {
      {"core:app", "deny-app-hide", {}, {"app_hide"}},
      {"core:window", "allow-set-focus", {"set_focus"}, {}},
      {"core:window", "deny-set-focus", {}, {"set_focus"}},
      {"core:image", "allow-new", {"new"}, {}},
      {"core:menu", "allow-new", {"new"}, {}},
      {"core:tray", "allow-new", {"new"}, {}},
      {"log", "allow-log", {"log"}, {}},
      {"log", "deny-log", {}, {"log"}},
  };
  for (const Row& row : rows) {
    const Permission* p = catalogue().find_permission(row.manifest, row.id);
    ASSERT_NE(p, nullptr) << row.manifest << " " << row.id;
    EXPECT_EQ(p->allowed_commands, row.allowed) << row.manifest << " " << row.id;
    EXPECT_EQ(p->denied_commands, row.denied) << row.manifest << " " << row.id;
    EXPECT_FALSE(p->allowed_scope || p->denied_scope);
  }
  // The same identifier in three manifests: three separate records.
  const Permission* image = catalogue().find_permission("core:image", "allow-new");
  const Permission* menu = catalogue().find_permission("core:menu", "allow-new");
  const Permission* tray = catalogue().find_permission("core:tray", "allow-new");
  EXPECT_NE(image, menu);
  EXPECT_NE(menu, tray);
  EXPECT_NE(image, tray);
}

TEST(Catalogue, InsertKeepsTheFirstManifestOfAName) {
  // A fresh Catalogue, kept apart from the shared built one so inserting cannot disturb other
  // tests.
  Catalogue c;
  Manifest first;
  first.name = "x";
  first.default_set.members = {"allow-a"};
  Manifest second = first;
  second.default_set.members = {"allow-b"};
  EXPECT_TRUE(c.insert(first));
  // A second manifest with an existing name is refused with false. The stored one keeps its first
  // default set, allow-a, not allow-b.
  EXPECT_FALSE(c.insert(second));
  EXPECT_EQ(c.default_set("x")->members, Strings{"allow-a"});
}

}  // namespace
