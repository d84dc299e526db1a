#include "shell/core/builtin.hpp"

namespace shell {
namespace {
class Stub : public Plugin {
 public:
  std::string name() const override { return "menu"; }
};
}  // namespace
std::unique_ptr<Plugin> menu_plugin() { return std::make_unique<Stub>(); }
}  // namespace shell
