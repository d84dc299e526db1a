#include "shell/plugins/opener/plugin.hpp"

namespace shell::plugins {
namespace {

class Opener : public Plugin {
 public:
  explicit Opener(OpenerOptions options) : options_(options) {}
  std::string name() const override { return "opener"; }

 private:
  OpenerOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> opener(OpenerOptions options) { return std::make_unique<Opener>(options); }

}  // namespace shell::plugins
