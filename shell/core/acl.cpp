/*
 * Decides whether a page call may run a command, and answers lookups in the permission catalogue.
 * A Pattern splits its text at each '*' once, so matching becomes a check of the fixed head and
 * tail plus a left-to-right search for the inner runs. Grant finds a command's entry list, and a
 * command that is also listed in denied is refused outright. An entry admits a call when its
 * origin fits and a web view or window label matches one of its patterns; resolve collects every
 * admitting entry, while admits stops at the first. Catalogue keeps manifests by name and returns
 * null for any name or identifier it does not hold.
 */
#include "shell/core/acl.hpp"

#include <algorithm>
#include <utility>

namespace shell::acl {

// Each '*' ends one literal, so "a*b*" gives "a", "b" and "", while a text with no '*' gives one
// literal, the whole text; when no '*' remains, substr takes the rest of the text.
Pattern::Pattern(std::string text) : text_(std::move(text)) {
  std::size_t start = 0;
  for (;;) {
    std::size_t star = text_.find('*', start);
    literals_.push_back(text_.substr(start, star - start));
    if (star == std::string::npos) break;
    start = star + 1;
  }
}

bool Pattern::matches(std::string_view subject) const {
  const std::string& head = literals_.front();
  // Without a '*' the pattern must equal the subject exactly.
  if (literals_.size() == 1) return subject == head;
  const std::string& tail = literals_.back();
  // The size check keeps head and tail from sharing bytes: "ab*ba" against "aba" starts and ends
  // correctly, but 3 bytes is under the 4 required, so it fails.
  if (subject.size() < head.size() + tail.size() || !subject.starts_with(head) || !subject.ends_with(tail)) {
    return false;
  }
  // Between the fixed ends, the inner literals in order; the leftmost fit of each is never worse.
  std::string_view middle = subject.substr(head.size(), subject.size() - head.size() - tail.size());
  // Only the inner literals are searched, each after the previous one's end: "a*b*c" on "axbyc"
  // leaves middle "xby", finds "b" at 1 and succeeds.
  for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
    std::size_t at = middle.find(literals_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + literals_[i].size());
  }
  return true;
}

namespace {

bool entry_admits(const GrantEntry& entry, std::string_view window, std::string_view webview,
                  const CallOrigin& origin) {
  auto any_matches = [](const std::vector<Pattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& p) { return p.matches(label); });
  };
  // A local entry admits only local callers; a remote entry needs a non-local caller and a
  // remote_url matching the page's address, so a remote entry without remote_url admits no one.
  bool origin_fits =
      entry.local ? origin.local : !origin.local && entry.remote_url && entry.remote_url->matches(origin.url);
  return origin_fits && (any_matches(entry.webviews, webview) || any_matches(entry.windows, window));
}

}  // namespace

const std::vector<GrantEntry>* Grant::entries(std::string_view command) const {
  // Denial wins: a command present in denied is refused whatever allowed lists for it.
  if (denied.find(command) != denied.end()) return nullptr;
  auto found = allowed.find(command);
  return found == allowed.end() ? nullptr : &found->second;
}

std::vector<const GrantEntry*> Grant::resolve(std::string_view command, std::string_view window,
                                              std::string_view webview, const CallOrigin& origin) const {
  std::vector<const GrantEntry*> result;
  if (const auto* list = entries(command))
    for (const GrantEntry& entry : *list)
      if (entry_admits(entry, window, webview, origin)) result.push_back(&entry);
  return result;
}

bool Grant::admits(std::string_view command, std::string_view window, std::string_view webview,
                   const CallOrigin& origin) const {
  const auto* list = entries(command);
  return list && std::any_of(list->begin(), list->end(),
                             [&](const GrantEntry& entry) { return entry_admits(entry, window, webview, origin); });
}

bool Catalogue::insert(Manifest manifest) {
  // The name is copied before the manifest is moved, so the key is never read from a moved-from
  // manifest; a duplicate name makes emplace return false and leaves the map unchanged.
  std::string name = manifest.name;
  return manifests_.emplace(std::move(name), std::move(manifest)).second;
}

const Manifest* Catalogue::find(std::string_view name) const {
  auto found = manifests_.find(name);
  return found == manifests_.end() ? nullptr : &found->second;
}

const Permission* Catalogue::find_permission(std::string_view manifest, std::string_view identifier) const {
  const Manifest* m = find(manifest);
  if (!m) return nullptr;
  auto found = m->permissions.find(identifier);
  return found == m->permissions.end() ? nullptr : &found->second;
}

const PermissionSet* Catalogue::default_set(std::string_view manifest) const {
  const Manifest* m = find(manifest);
  return m ? &m->default_set : nullptr;
}

const PermissionSet* Catalogue::named_set(std::string_view manifest, std::string_view identifier) const {
  const Manifest* m = find(manifest);
  if (!m) return nullptr;
  auto found = m->permission_sets.find(identifier);
  return found == m->permission_sets.end() ? nullptr : &found->second;
}

}  // namespace shell::acl
