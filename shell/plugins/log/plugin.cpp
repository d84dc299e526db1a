/*
 * Registers a plugin named "log", overriding nothing but its name.
 */
#include "shell/plugins/log/plugin.hpp"

namespace shell::plugins {
namespace {

class Log : public Plugin {
 public:
  std::string name() const override { return "log"; }
};

}  // namespace

std::unique_ptr<Plugin> log() { return std::make_unique<Log>(); }

}  // namespace shell::plugins
