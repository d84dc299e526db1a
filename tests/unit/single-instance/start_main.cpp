// A start of a program whose first plugin is the single-instance plugin. Ends with 0 when it
// handed off, with 3 when the start went on and the next plugin initialised.
#include "shell/core/app.hpp"
#include "shell/core/panic.hpp"
#include "shell/plugins/single-instance/plugin.hpp"
#include "tests/support/fake_backend.hpp"

namespace {

class NextPlugin : public shell::Plugin {
 public:
  std::string name() const override { return "next"; }
  shell::Status initialize(const shell::App&, const shell::Json*) override { shell::end_process(3); }
};

}  // namespace

int main(int argc, char** argv) {
  shell::Builder builder;
  builder.args(std::vector<std::string>(argv, argv + argc));
  builder.plugin(shell::plugins::single_instance([](const shell::App&, std::vector<std::string>, std::string) {}));
  builder.plugin(std::make_unique<NextPlugin>());
  shell::Context context;
  context.config.identifier = "com.kelbri.test";
  context.config.build.frontend = shell::Url::parse("https://service.test/").value();
  auto app = builder.build(std::move(context), std::make_unique<shell::testing::FakeBackend>());
  return app ? 2 : 1;
}
