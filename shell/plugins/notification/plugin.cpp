#include "shell/plugins/notification/plugin.hpp"

namespace shell::plugins {
namespace {

class Impl : public Plugin {
 public:
  std::string name() const override { return "notification"; }
};

}  // namespace

std::unique_ptr<Plugin> notification() { return std::make_unique<Impl>(); }

}  // namespace shell::plugins
