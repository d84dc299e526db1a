// What the page may ask about the application itself.
#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }

  bool handle(const Invoke& call, std::string_view command) override {
    const Context& ctx = call.app().context();
    if (command == "name") return call.resolve(ctx.package.name), true;
    if (command == "version") return call.resolve(ctx.package.version), true;
    if (command == "identifier") return call.resolve(ctx.config.identifier), true;
    if (command == acl::kToolkitVersionCommand) return call.resolve(std::string(kShellVersion)), true;
    if (command == "supports_multiple_windows") return call.resolve(true), true;
    if (command == "bundle_type") return call.resolve(ctx.bundle_type ? Json(*ctx.bundle_type) : Json(nullptr)), true;
    // Back-button listeners belong to mobile systems: accepted, never called.
    if (command == "register_listener" || command == "remove_listener") return call.resolve(), true;
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace shell
