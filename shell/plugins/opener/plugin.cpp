/*
 * Opens links and reveals files for the page within the grant's "opener" scope. initialize copies
 * that scope's URL patterns once. open_url checks a URL against them before handing a worker task
 * to os::open_uri. reveal_item_in_dir checks that every path is absolute and exists before the
 * task reveals them. The page script, and with it the link handler, is kept only when
 * open_links_on_click is set.
 */
#include "shell/plugins/opener/plugin.hpp"

#include <filesystem>

#include "shell/core/app.hpp"
#include "shell/core/os_open.hpp"

namespace shell::plugins {
namespace {

// Takes the `url` text of each object entry as a pattern; non-objects and entries without a text
// url are skipped without error.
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
  // Leaving the page script out switches the link handler off.
  bool wants_page_script() const override { return options_.open_links_on_click; }

  // Without an "opener" entry in the grant, scope_ keeps its default value.
  Status initialize(const App& app, const Json*) override {
    const auto& scopes = app.context().authority.grant.plugin_scopes;
    if (auto it = scopes.find("opener"); it != scopes.end()) scope_ = OpenerScope(it->second);
    return {};
  }

  const CommandTable& commands() const override { return commands_; }

 private:
  Result<WorkerTask> open_url(const Invoke& call) const {
    const Args args(call);
    const std::string* text = args.text("url");
    const Json& with = args["with"];
    const bool named = !with.is_null();
    // `with` may be absent or null, but when present it must be a text. The program name goes only
    // to the scope check, never to os::open_uri.
    if (!text || (named && !with.is_string())) return args.expected("`url` and an optional `with`");
    if (Status allowed = scope_.check(*text, named ? with.get_ptr<const std::string*>() : nullptr); !allowed)
      return allowed.error();
    return WorkerTask([url = *text]() -> Result<Json> {
      if (Status opened = os::open_uri(url); !opened) return opened.error();
      return Json(nullptr);
    });
  }

  // Stops at the first bad entry, so nothing is revealed unless every path is absolute and exists
  // at check time; an error from exists counts as missing. Example: ["/tmp/a", "rel"] fails on
  // "rel".
  static Result<WorkerTask> reveal_item_in_dir(const Invoke& call) {
    const Args args(call);
    const Json& list = args["paths"];
    if (!list.is_array() || list.empty()) return args.expected("`paths`, a list of paths");
    std::vector<std::filesystem::path> paths;
    for (const auto& item : list) {
      if (!item.is_string()) return args.invalid("a path is not a text");
      std::filesystem::path path(item.get<std::string>());
      std::error_code ec;
      if (!path.is_absolute() || !std::filesystem::exists(path, ec))
        return fail("No such file or directory: " + path.string());
      paths.push_back(std::move(path));
    }
    return WorkerTask([paths = std::move(paths)]() -> Result<Json> {
      if (Status shown = os::reveal_in_folder(paths); !shown) return shown.error();
      return Json(nullptr);
    });
  }

  OpenerOptions options_;
  OpenerScope scope_;
  const CommandTable commands_ = {
      {"open_url", CommandThread::Worker, PreparedFn([this](const Invoke& call) { return open_url(call); })},
      {"reveal_item_in_dir", CommandThread::Worker, PreparedFn(reveal_item_in_dir)},
  };
};

}  // namespace

OpenerScope::OpenerScope(const acl::Scope& scope)
    : allowed_(url_patterns(scope.allowed)), denied_(url_patterns(scope.denied)) {}

// Denial beats allowance: a URL matching both a denied and an allowed pattern is refused, and so
// is one matching no allowed pattern. Any named program is refused whatever the patterns say, and
// the message then names it.
Status OpenerScope::check(std::string_view url, const std::string* program) const {
  // A named program is never in the scope: only the system's default handler opens links.
  if (!program && !any_matches(denied_, url) && any_matches(allowed_, url)) return {};
  std::string text = "Not allowed to open url " + std::string(url);
  if (program) text += " with " + *program;
  return fail(std::move(text));
}

std::unique_ptr<Plugin> opener(OpenerOptions options) { return std::make_unique<Opener>(options); }

}  // namespace shell::plugins
