// Resolves the main window's page permissions against the catalogue and writes the
// resulting command grant as a C++ table; run by the build, never by the program.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions/catalogue.hpp"

namespace {

using shell::acl::Catalogue;
using shell::acl::Permission;

// The page permissions: window "main", local pages only, no web views, no remote addresses.
constexpr std::string_view kWindow = "main";
constexpr std::string_view kPagePermissions[] = {
    "core:default",
    "deep-link:default",
    "notification:default",
    "opener:default",
    "updater:default",
    "window-state:default",
    "core:window:allow-close",
    "core:window:allow-hide",
    "core:window:allow-maximize",
    "core:window:allow-minimize",
    "core:window:allow-set-focus",
    "core:window:allow-show",
    "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize",
    "core:window:allow-unmaximize",
};

struct Resolved {
  std::set<std::string> allowed, denied;
  std::map<std::string, std::vector<shell::acl::Value>> scope_allowed, scope_denied;
};

std::string plugin_of(std::string_view manifest) {
  constexpr std::string_view core = "core:";
  if (manifest.starts_with(core)) manifest.remove_prefix(core.size());
  return std::string(manifest);
}

void add(const std::string& manifest, const Permission& p, Resolved& out) {
  bool has_commands = !p.allowed_commands.empty() || !p.denied_commands.empty();
  bool has_scope = p.allowed_scope || p.denied_scope;
  if (has_commands && has_scope) {
    throw std::runtime_error("command scopes are not supported: " + manifest + ":" + p.identifier);
  }
  std::string prefix = "plugin:" + plugin_of(manifest) + "|";
  for (const auto& c : p.allowed_commands) out.allowed.insert(prefix + c);
  for (const auto& c : p.denied_commands) out.denied.insert(prefix + c);
  auto append = [](std::vector<shell::acl::Value>& to, const auto& from) {
    if (from) to.insert(to.end(), from->begin(), from->end());
  };
  append(out.scope_allowed[plugin_of(manifest)], p.allowed_scope);
  append(out.scope_denied[plugin_of(manifest)], p.denied_scope);
}

// A reference is a manifest name, ':' and an identifier; "default" names the default set.
void expand(const Catalogue& catalogue, std::string_view reference, int depth, Resolved& out) {
  std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos || depth > 4) {
    throw std::runtime_error("bad reference: " + std::string(reference));
  }
  std::string manifest(reference.substr(0, colon));
  std::string_view id = reference.substr(colon + 1);
  if (id == "default") {
    const auto* set = catalogue.default_set(manifest);
    if (!set) throw std::runtime_error("no manifest " + manifest);
    for (const std::string& member : set->members) {
      if (member.find(':') != std::string::npos) {
        expand(catalogue, member, depth + 1, out);
      } else {
        expand(catalogue, manifest + ":" + member, depth + 1, out);
      }
    }
    return;
  }
  const Permission* p = catalogue.find_permission(manifest, id);
  if (!p) throw std::runtime_error("no permission " + std::string(reference));
  add(manifest, *p, out);
}

std::string literal(std::string_view text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

void write_keys(std::ostream& out, std::string_view name, const std::set<std::string>& keys) {
  out << "inline constexpr std::array<std::string_view, " << keys.size() << "> " << name << "{\n";
  for (const auto& key : keys) out << "    " << literal(key) << ",\n";
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT\n";
    return 2;
  }
  Resolved r;
  try {
    Catalogue catalogue = kelbri::config::build_catalogue();
    for (std::string_view reference : kPagePermissions) expand(catalogue, reference, 0, r);
  } catch (const std::exception& e) {
    std::cerr << "grant resolution failed: " << e.what() << "\n";
    return 1;
  }

  std::ofstream out(argv[1], std::ios::binary);
  out << "// Generated from the permission catalogue and the page permissions. Do not edit.\n"
         "#pragma once\n#include <array>\n#include <string_view>\n\n"
         "namespace kelbri::config::generated {\n\n";
  out << "inline constexpr std::array<std::string_view, 1> kWindowPatterns{" << literal(kWindow) << "};\n\n";
  write_keys(out, "kAllowedKeys", r.allowed);
  write_keys(out, "kDeniedKeys", r.denied);

  // Plugin-wide scopes: plugin name, then its allowed and denied values as JSON arrays.
  std::vector<std::string> scopes;
  for (const auto& [plugin, allowed] : r.scope_allowed) {
    const auto& denied = r.scope_denied[plugin];
    if (allowed.empty() && denied.empty()) continue;
    scopes.push_back("    {" + literal(plugin) + ", " + literal(shell::acl::Value(allowed).dump()) + ", " +
                     literal(shell::acl::Value(denied).dump()) + "},\n");
  }
  out << "\nstruct PluginScope {\n  std::string_view plugin, allowed, denied;\n};\n"
      << "inline constexpr std::array<PluginScope, " << scopes.size() << "> kPluginScopes{{\n";
  for (const auto& s : scopes) out << s;
  out << "}};\n\n}  // namespace kelbri::config::generated\n";
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
