#include "shell/plugins/single-instance/plugin.hpp"

namespace shell::plugins {
namespace {

class SingleInstance : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string name() const override { return "single-instance"; }

 private:
  SecondInstanceCallback callback_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace shell::plugins
