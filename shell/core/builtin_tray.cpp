#include "shell/core/builtin.hpp"

namespace shell {
namespace {
class Stub : public Plugin {
 public:
  std::string name() const override { return "tray"; }
};
}  // namespace
std::unique_ptr<Plugin> tray_plugin() { return std::make_unique<Stub>(); }
}  // namespace shell
