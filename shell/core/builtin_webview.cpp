// The page's web view commands. Each window holds one web view of the same label, filling it.
#include "shell/core/app_state.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

class WebviewPlugin : public Plugin {
 public:
  std::string name() const override { return "webview"; }

  bool handle(const Invoke& call, std::string_view command) override {
    if (command != "get_all_webviews" && command != "webview_position" && command != "webview_size" &&
        command != "internal_toggle_devtools")
      return false;
    auto run = [call, command = std::string(command)] {
      const auto& windows = AppAccess::state(call.app())->windows;
      if (command == "get_all_webviews") {
        Json all = Json::array();
        for (const auto& [label, window] : windows) all.push_back({{"label", label}, {"windowLabel", label}});
        return call.resolve(std::move(all));
      }
      std::string label = call.webview;
      if (auto arg = call.args.find("label"); arg != call.args.end() && arg->is_string()) label = arg->get<std::string>();
      auto it = windows.find(label);
      if (it == windows.end()) return call.reject("webview not found: " + label);
      if (command == "webview_position") return call.resolve({{"x", 0}, {"y", 0}});
      if (command == "internal_toggle_devtools") return it->second->toggle_devtools(), call.resolve();
      PhysicalSize size = it->second->inner_size();
      call.resolve({{"width", size.width}, {"height", size.height}});
    };
    call.on_loop(std::move(run));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace shell
