// What the page may ask about the application itself.
#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

// Answers questions about the application from its context and the shell's version; every command
// runs inline, and none reads the call's arguments.
class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }

  const CommandTable& commands() const override {
    using T = CommandThread;
    // Built once, on first use, and shared by every AppPlugin instance, since commands() hands
    // back a reference to it.
    static const CommandTable table = {
        {"name", T::Inline, [](const Invoke& call) -> Result<Json> { return Json(call.app().context().package.name); }},
        {"version", T::Inline,
         [](const Invoke& call) -> Result<Json> { return Json(call.app().context().package.version); }},
        {"identifier", T::Inline,
         [](const Invoke& call) -> Result<Json> { return Json(call.app().context().config.identifier); }},
        {std::string(acl::kToolkitVersionCommand), T::Inline,
         [](const Invoke&) -> Result<Json> { return Json(std::string(kShellVersion)); }},
        {"supports_multiple_windows", T::Inline, [](const Invoke&) -> Result<Json> { return Json(true); }},
        {"bundle_type", T::Inline,
         [](const Invoke& call) -> Result<Json> {
           // bundle_type is optional: without one the page gets null rather than an empty text.
           const auto& type = call.app().context().bundle_type;
           return type ? Json(*type) : Json(nullptr);
         }},
        // Back-button listeners belong to mobile systems: accepted, never called.
        {"register_listener", T::Inline, [](const Invoke&) -> Result<Json> { return Json(nullptr); }},
        {"remove_listener", T::Inline, [](const Invoke&) -> Result<Json> { return Json(nullptr); }},
    };
    return table;
  }
};

}  // namespace

// Each call makes a new plugin object, while the command table stays the single static one.
std::unique_ptr<Plugin> app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace shell
