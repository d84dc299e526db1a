#pragma once
// Command access control: the permission catalogue, the command grant resolved from it,
// and the lookup the command channel performs for each page call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/json.hpp"

namespace shell::acl {

// The app plugin's command that reports the window shell's version.
inline constexpr std::string_view kToolkitVersionCommand = "toolkit_version";

// A wildcard pattern over a whole text: '*' stands for any run of characters ('/' included),
// everything else compares byte by byte. Compiled once, when constructed.
class Pattern {
 public:
  explicit Pattern(std::string text);

  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> literals_;  // the runs between the '*'s; one more than there are '*'s
};

using Value = shell::Json;

struct Scope {
  std::vector<Value> allowed;
  std::vector<Value> denied;
};

// Who may invoke a command: local pages (or remote pages whose address matches remote_url),
// in a web view or a window whose label matches one of the patterns.
struct GrantEntry {
  bool local = true;
  std::optional<Pattern> remote_url;
  std::vector<Pattern> windows;
  std::vector<Pattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

// The caller decides whether the calling page is local; url is the page's address.
struct CallOrigin {
  bool local;
  std::string url;
};

// Commands are keyed "plugin:" + plugin + "|" + command, or by bare name for the program's own.
struct Grant {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed, denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> plugin_scopes;
  bool app_permissions = false;

  // The entries that admit the call, in list order; empty when the call is refused.
  std::vector<const GrantEntry*> resolve(std::string_view command, std::string_view window, std::string_view webview,
                                         const CallOrigin& origin) const;
  // Whether any entry admits the call.
  bool admits(std::string_view command, std::string_view window, std::string_view webview,
              const CallOrigin& origin) const;

 private:
  // The entries listed for an allowed command that is not denied; null otherwise.
  const std::vector<GrantEntry>* entries(std::string_view command) const;
};

// Catalogue records. Permission identifiers are "allow-"/"deny-" + the command with '-' for '_'.
struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Value>> allowed_scope;
  std::optional<std::vector<Value>> denied_scope;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;  // stored order, not sorted
};

struct Manifest {
  std::string name;
  PermissionSet default_set{"default", {}};
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;  // named sets
};

class Catalogue {
 public:
  using Manifests = std::map<std::string, Manifest, std::less<>>;

  // False (and nothing changes) when a manifest of that name is already present.
  bool insert(Manifest manifest);

  const Manifest* find(std::string_view name) const;
  const Permission* find_permission(std::string_view manifest, std::string_view identifier) const;
  const PermissionSet* default_set(std::string_view manifest) const;
  // Named sets only: the default set is not one of them.
  const PermissionSet* named_set(std::string_view manifest, std::string_view identifier) const;

  // In ascending byte order of the names.
  const Manifests& manifests() const { return manifests_; }

 private:
  Manifests manifests_;
};

// What the command channel is handed: the catalogue and the grant resolved from it.
struct Authority {
  Catalogue catalogue;
  Grant grant;
};

}  // namespace shell::acl
