/*
 * Registers the update slot, commands, plugins, the close handler and setup on a builder, then
 * builds the generated context on its own thread with an 8 MiB stack before building and running
 * the shell. A failure while building the context is caught on that thread and carried back by a
 * flag, so the caller reports it and ends the process. start ends the process with 0 once the loop
 * returns.
 */
#include <pthread.h>

#include <cstring>
#include <thread>

#include "config/context.hpp"
#include "config/settings.hpp"
#include "shell/core/panic.hpp"
#include "shell/plugins/deep-link/plugin.hpp"
#include "shell/plugins/log/plugin.hpp"
#include "shell/plugins/notification/plugin.hpp"
#include "shell/plugins/opener/plugin.hpp"
#include "shell/plugins/single-instance/plugin.hpp"
#include "shell/plugins/updater/plugin.hpp"
#include "shell/plugins/window-state/plugin.hpp"
#include "src/lib/lib.hpp"
#include "src/lib/startup.hpp"

namespace app_lib {
namespace {

// 8 * 1024 * 1024 bytes, the 8MiB named in the panic message below.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::function<shell::Context()> body;
  // Stays empty when body throws, so it is read only when panicked is false.
  std::optional<shell::Context> context;
  bool panicked = false;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  // Catching here keeps the exception on this thread; the flag carries the failure to the thread
  // that joins.
  try {
    job->context = job->body();
  } catch (const std::exception& e) {
    shell::write_stderr_line(std::string("thread 'creating the generated application context' panicked: ") + e.what());
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

shell::Context build_context_on_thread(std::function<shell::Context()> body) {
  ContextJob job{std::move(body), {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Set before pthread_create, since the stack size of a running thread cannot change.
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    shell::panic("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) + " (os error " +
                 std::to_string(rc) + ")");
  // Joining before reading job keeps job, which lives on this stack, valid while the thread runs
  // and makes its writes visible here.
  pthread_join(thread, nullptr);
  if (job.panicked) {
    shell::write_stderr_line("the generated application context panicked during its creation");
    shell::end_process(shell::kPanicExitCode);
  }
  // The optional holds a value here because body returned without throwing.
  return std::move(*job.context);
}

void start(shell::Builder& builder, std::function<shell::Context()> make_context,
           std::function<std::unique_ptr<shell::Backend>()> make_backend) {
  shell::guard([&] {
    shell::Context context = build_context_on_thread(std::move(make_context));
    auto app = builder.build(std::move(context), make_backend());
    if (!app) shell::panic("error while running the window-shell application: " + app.error().message);
    app->run();
  });
  // Reached once the guarded run returns.
  shell::end_process(0);
}

shell::Context create_app_context(shell::Assets assets) { return kelbri::config::build_app_context(std::move(assets)); }

std::vector<std::unique_ptr<shell::Plugin>> registered_plugins() {
  std::vector<std::unique_ptr<shell::Plugin>> out;
  out.push_back(shell::plugins::single_instance(on_second_instance));
  out.push_back(shell::plugins::deep_link());
  out.push_back(shell::plugins::log());
  // The updater gets the CA file path from the build settings as its TLS root.
  out.push_back(shell::plugins::updater({std::string(kelbri::config::build_settings().tls_ca_file)}));
  out.push_back(shell::plugins::notification());
  out.push_back(shell::plugins::window_state({shell::plugins::kAllState, ".window-state.json"}));
  out.push_back(shell::plugins::opener({.open_links_on_click = true}));
  return out;
}

void run(int argc, char** argv) {
  shell::Builder builder;
  // Registration happens here, before the context exists; start builds the context and then the
  // app.
  shell::guard([&] {
    builder.args(std::vector<std::string>(argv, argv + argc));
    builder.manage<PendingUpdate>();
    builder.commands(commands());
    for (auto& plugin : registered_plugins()) builder.plugin(std::move(plugin));
    builder.on_window_event(hide_on_close);
    builder.setup(setup_app);
  });
  start(
      builder, [] { return create_app_context({}); }, shell::make_platform_backend);
}

}  // namespace app_lib
