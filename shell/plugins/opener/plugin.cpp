#include "shell/plugins/opener/plugin.hpp"

#include <filesystem>

#include "shell/core/app.hpp"
#include "shell/core/os_open.hpp"
#include "shell/page/scripts.hpp"

namespace shell::plugins {
namespace {

std::vector<acl::Pattern> url_patterns(const std::vector<acl::Value>& values) {
  std::vector<acl::Pattern> patterns;
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    auto url = value.find("url");
    if (url != value.end() && url->is_string()) patterns.emplace_back(url->get<std::string>());
  }
  return patterns;
}

bool any_matches(const std::vector<acl::Pattern>& patterns, std::string_view url) {
  for (const auto& pattern : patterns)
    if (pattern.matches(url)) return true;
  return false;
}

class Opener : public Plugin {
 public:
  explicit Opener(OpenerOptions options) : options_(options) {}
  std::string name() const override { return "opener"; }

  Status initialize(const App& app, const Json*) override {
    const auto& scopes = app.context().authority.grant.plugin_scopes;
    if (auto it = scopes.find("opener"); it != scopes.end()) scope_ = OpenerScope(it->second);
    // No page exists yet: leaving the link handler out of the page scripts switches it off.
    if (!options_.open_links_on_click)
      for (auto& script : const_cast<Context&>(app.context()).global_scripts)
        if (script.data() == page::opener.data()) script = {};
    return {};
  }

  bool handle(const Invoke& call, std::string_view command) override {
    if (command == "open_url") return open_url(call), true;
    if (command == "reveal_item_in_dir") return reveal_item_in_dir(call), true;
    return false;
  }

 private:
  void open_url(const Invoke& call) const {
    auto url = call.args.find("url");
    auto with = call.args.find("with");
    const bool named = with != call.args.end() && !with->is_null();
    if (url == call.args.end() || !url->is_string() || (named && !with->is_string()))
      return call.reject("invalid args for command open_url: expected `url` and an optional `with`");
    const auto& text = url->get_ref<const std::string&>();
    if (Status allowed = scope_.check(text, named ? with->get_ptr<const std::string*>() : nullptr); !allowed)
      return call.reject(allowed.error().message);
    call.app().spawn([call, text] {
      Status opened = os::open_uri(text);
      opened ? call.resolve() : call.reject(opened.error().message);
    });
  }

  void reveal_item_in_dir(const Invoke& call) const {
    auto list = call.args.find("paths");
    if (list == call.args.end() || !list->is_array() || list->empty())
      return call.reject("invalid args for command reveal_item_in_dir: expected `paths`, a list of paths");
    std::vector<std::filesystem::path> paths;
    for (const auto& item : *list) {
      if (!item.is_string()) return call.reject("invalid args for command reveal_item_in_dir: a path is not a text");
      std::filesystem::path path(item.get<std::string>());
      std::error_code ec;
      if (!path.is_absolute() || !std::filesystem::exists(path, ec))
        return call.reject("No such file or directory: " + path.string());
      paths.push_back(std::move(path));
    }
    call.app().spawn([call, paths = std::move(paths)] {
      Status shown = os::reveal_in_folder(paths);
      shown ? call.resolve() : call.reject(shown.error().message);
    });
  }

  OpenerOptions options_;
  OpenerScope scope_;
};

}  // namespace

OpenerScope::OpenerScope(const acl::Scope& scope) : allowed_(url_patterns(scope.allowed)), denied_(url_patterns(scope.denied)) {}

Status OpenerScope::check(std::string_view url, const std::string* program) const {
  // A named program is never in the scope: only the system's default handler opens links.
  if (!program && !any_matches(denied_, url) && any_matches(allowed_, url)) return {};
  std::string text = "Not allowed to open url " + std::string(url);
  if (program) text += " with " + *program;
  return fail(std::move(text));
}

std::unique_ptr<Plugin> opener(OpenerOptions options) { return std::make_unique<Opener>(options); }

}  // namespace shell::plugins
