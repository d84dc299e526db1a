// Closing resources the page holds.
#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

class ResourcesPlugin : public Plugin {
 public:
  std::string name() const override { return "resources"; }

  bool handle(const Invoke& call, std::string_view command) override {
    if (command != "close") return false;
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_unsigned())
      return call.reject("invalid args for command close: expected `rid`"), true;
    auto id = rid->get<std::uint64_t>();
    if (id > UINT32_MAX || !call.app().resources().close(std::uint32_t(id)))
      return call.reject("resource id " + std::to_string(id) + " is invalid"), true;
    call.resolve();
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace shell
