#include "shell/plugins/single-instance/plugin.hpp"

#include "shell/core/app.hpp"
#include "shell/core/os_instance.hpp"
#include "shell/core/panic.hpp"
#include "shell/plugins/single-instance/handoff.hpp"

namespace shell::plugins {
namespace {

// How long a second start waits for the running instance to take it.
constexpr std::chrono::seconds kHandoffTimeout{25};
// A start that the running instance did not take.
constexpr int kNotHandedOffExitCode = 1;

class SingleInstance : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string name() const override { return "single-instance"; }

  Status initialize(const App& app, const Json*) override {
    const os::CopyData message{handoff::kTag, handoff::encode(handoff::current_dir_text(), app.args())};
    auto claim = os::claim_instance(handoff::names_for(app.context().config.identifier), message, receiver(app),
                                    kHandoffTimeout);
    switch (claim.outcome) {
      case os::InstanceClaim::Outcome::HandedOff:
        // The running instance has it: this start ends before any later plugin, window or tray.
        app.cleanup_before_exit();
        end_process(0);
      case os::InstanceClaim::Outcome::Failed:
        // Another instance runs: never a second one beside it.
        write_stderr_line("Not started: " + claim.reason);
        app.cleanup_before_exit();
        end_process(kNotHandedOffExitCode);
      case os::InstanceClaim::Outcome::Running: lock_ = std::move(claim.lock); break;
      case os::InstanceClaim::Outcome::Independent: break;
    }
    return {};
  }

  void on_exit(const App&) override { lock_.reset(); }

 private:
  // Runs the callback on the loop thread, then answers the waiting start.
  os::CopyDataHandler receiver(const App& app) const {
    return [weak = app.weak(), callback = callback_](os::CopyData message, os::CopyDataReply reply) {
      auto received = handoff::decode(message.tag, message.bytes);
      if (!received) return reply(true);  // another tag: ignored
      auto live = weak.lock();
      if (!live) return reply(false);
      bool queued = live->post([weak, callback, received = std::move(*received), reply]() mutable {
        if (auto now = weak.lock(); now && callback) callback(*now, std::move(received.args), std::move(received.cwd));
        reply(true);
      });
      if (!queued) reply(false);
    };
  }

  SecondInstanceCallback callback_;
  std::unique_ptr<os::InstanceLock> lock_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace shell::plugins
