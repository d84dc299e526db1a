/*
 * Reads URL schemes from the plugin's settings, then records and announces links of those schemes.
 * initialize reads the schemes once and, when the program got exactly one argument, passes it
 * through open. deep_link_open does the same for links that reach the running program. open keeps
 * the newest batch under a mutex and emits it, and get_current reads that batch back.
 */
#include "shell/plugins/deep-link/plugin.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "shell/core/app.hpp"
#include "shell/core/url.hpp"

namespace shell::plugins {
namespace {

constexpr const char* kNewUrl = "deep-link://new-url";

// Returns the schemes in settings order, with duplicates kept; a missing `desktop` gives an empty
// list, so no text is a deep link. One entry that is not an object with a list `schemes`, or one
// scheme that is not a text, fails the whole setting. Example: {"desktop": [{"schemes": ["a"]},
// {"schemes": ["b"]}]} yields ["a", "b"].
Result<std::vector<std::string>> desktop_schemes(const Json& settings) {
  std::vector<std::string> schemes;
  if (!settings.is_object()) return fail("invalid deep-link settings: expected an object");
  auto desktop = settings.find("desktop");
  if (desktop == settings.end()) return schemes;
  // One {"schemes": [...]} or a list of them.
  const Json entries = desktop->is_array() ? *desktop : Json::array({*desktop});
  for (const auto& entry : entries) {
    auto list = entry.is_object() ? entry.find("schemes") : entry.end();
    if (!entry.is_object() || list == entry.end() || !list->is_array())
      return fail("invalid deep-link settings: `desktop` needs a list `schemes`");
    for (const auto& scheme : *list) {
      if (!scheme.is_string()) return fail("invalid deep-link settings: a scheme is not a text");
      schemes.push_back(scheme.get<std::string>());
    }
  }
  return schemes;
}

class DeepLink : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }

  Status initialize(const App& app, const Json* settings) override {
    // Missing or null settings leave schemes_ empty, so the plugin stays idle and reports no
    // error.
    if (!settings || settings->is_null()) return {};
    auto schemes = desktop_schemes(*settings);
    if (!schemes) return schemes.error();
    schemes_ = std::move(schemes.value());
    // The program's path and exactly one argument.
    if (app.args().size() == 2) open(app, {app.args()[1]});
    return {};
  }

  const CommandTable& commands() const override { return commands_; }

  // Only links whose parsed scheme is configured are kept. When none match, the current link stays
  // as it was, nothing is emitted and false is returned. A call replaces the current batch rather
  // than adding to it.
  bool open(const App& app, const std::vector<std::string>& urls) {
    std::vector<std::string> links;
    for (const auto& url : urls)
      if (is_deep_link(url)) links.push_back(url);
    if (links.empty()) return false;
    {
      std::lock_guard lock(mutex_);
      // Written under the same mutex that get_current takes, so a reader sees either the old batch
      // or the new one whole.
      current_ = links;
    }
    (void)app.emit(kNewUrl, Json(links));
    return true;
  }

 private:
  // A link is kept as it was given, not in the parser's normal form: "KELBRI:room 42" stays so.
  bool is_deep_link(const std::string& text) const {
    // The scheme must equal a configured one exactly as the parser reports it; text that does not
    // parse is never a link.
    auto url = Url::parse(text);
    return url && std::find(schemes_.begin(), schemes_.end(), url->scheme) != schemes_.end();
  }

  std::vector<std::string> schemes_;  // set at initialisation only
  std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  // Answers the latest batch as a list, or null while no link has arrived.
  const CommandTable commands_ = {{"get_current", CommandThread::Inline, [this](const Invoke&) -> Result<Json> {
                                     std::lock_guard lock(mutex_);
                                     return current_ ? Json(*current_) : Json(nullptr);
                                   }}};
};

}  // namespace

std::unique_ptr<Plugin> deep_link() { return std::make_unique<DeepLink>(); }

// False when no DeepLink plugin is registered; otherwise whatever DeepLink::open returns.
bool deep_link_open(const App& app, const std::vector<std::string>& urls) {
  if (auto* links = app.plugin<DeepLink>()) return links->open(app, urls);
  return false;
}

}  // namespace shell::plugins
