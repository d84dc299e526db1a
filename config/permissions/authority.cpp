/*
 * Lays down the command authority from the build-time tables. It starts from the catalogue and
 * adds one grant entry, limited to the generated window patterns, for each allowed and denied key.
 * Each plugin also gets a plugin-wide scope, whose allowed and denied values are parsed from JSON
 * array text.
 */
#include "config/permissions/authority.hpp"

#include <string>
#include <utility>

#include "config/permissions/catalogue.hpp"
#include "grant_table.hpp"  // generated at build time

namespace kelbri::config {
namespace {

using shell::acl::GrantEntry;

// A local-only entry for the page's windows; its patterns are compiled here, once.
std::vector<GrantEntry> page_entry() {
  GrantEntry entry;
  for (std::string_view window : generated::kWindowPatterns) {
    entry.windows.emplace_back(std::string(window));
  }
  std::vector<GrantEntry> list;
  list.push_back(std::move(entry));
  return list;
}

std::vector<shell::acl::Value> values(std::string_view json_array) {
  std::vector<shell::acl::Value> out;
  for (auto& v : shell::Json::parse(json_array)) out.push_back(std::move(v));
  return out;
}

}  // namespace

shell::acl::Authority build_command_authority() {
  shell::acl::Authority authority{build_catalogue(), {}};
  shell::acl::Grant& grant = authority.grant;
  for (std::string_view key : generated::kAllowedKeys) {
    // The generated keys come from an ordered set, so hinting at the end keeps each insertion
    // cheap.
    grant.allowed.emplace_hint(grant.allowed.end(), std::string(key), page_entry());
  }
  for (std::string_view key : generated::kDeniedKeys) {
    grant.denied.emplace_hint(grant.denied.end(), std::string(key), page_entry());
  }
  for (const auto& scope : generated::kPluginScopes) {
    grant.plugin_scopes.emplace(std::string(scope.plugin),
                                shell::acl::Scope{values(scope.allowed), values(scope.denied)});
  }
  grant.app_permissions = false;
  return authority;
}

}  // namespace kelbri::config
