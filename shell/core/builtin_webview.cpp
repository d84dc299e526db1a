// The page's web view commands. Each window holds one web view of the same label, filling it.
#include "shell/core/app_state.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

class WebviewPlugin : public Plugin {
 public:
  std::string name() const override { return "webview"; }

  const CommandTable& commands() const override {
    static const CommandTable table = [] {
      CommandTable t;
      t.add_all({"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
                CommandThread::Loop, run);
      return t;
    }();
    return table;
  }

 private:
  static Result<Json> run(const Invoke& call, const std::string& command) {
    // The windows map is keyed by label, and a web view shares its window's label.
    const auto& windows = AppAccess::state(call.app())->windows;
    if (command == "get_all_webviews") {
      Json all = Json::array();
      // Each window reports its one label as both the web view label and the window label.
      for (const auto& [label, window] : windows) all.push_back({{"label", label}, {"windowLabel", label}});
      return all;
    }
    std::string label = call.webview;
    // By default the command acts on the calling web view; a `label` text names another.
    if (const std::string* named = Args(call).text("label")) label = *named;
    auto it = windows.find(label);
    // An unknown label fails with the label in the message.
    if (it == windows.end()) return fail("webview not found: " + label);
    // The web view fills its window, so its position inside it is always 0, 0.
    if (command == "webview_position") return Json{{"x", 0}, {"y", 0}};
    // The comma operator toggles the developer tools and then answers null.
    if (command == "internal_toggle_devtools") return it->second->toggle_devtools(), Json(nullptr);
    // Only webview_size reaches here, reported as the window's inner size.
    PhysicalSize size = it->second->inner_size();
    return Json{{"width", size.width}, {"height", size.height}};
  }
};

}  // namespace

std::unique_ptr<Plugin> webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace shell
