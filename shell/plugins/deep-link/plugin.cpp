#include "shell/plugins/deep-link/plugin.hpp"

namespace shell::plugins {
namespace {

class Impl : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
};

}  // namespace

std::unique_ptr<Plugin> deep_link() { return std::make_unique<Impl>(); }

}  // namespace shell::plugins
