// How the program ends: exit codes and the texts on standard error, each in a child process.
#include <gtest/gtest.h>

#include "src/lib/lib.hpp"
#include "src/lib/startup.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

namespace app_lib {
namespace {

using shell::testing::FakeBackend;

// Only an identifier and a front-end address are set, which is all start needs to build and run
// here.
shell::Context test_context() {
  shell::Context ctx;
  ctx.config.identifier = "com.kelbri.test";
  ctx.config.build.frontend = shell::Url::parse("https://service.test/").value();
  return ctx;
}

class Failing : public shell::Plugin {
 public:
  // Takes a real plugin's name, so the build failure below shows that the message uses name()
  // rather than the type.
  std::string name() const override { return "window-state"; }
  shell::Status initialize(const shell::App&, const shell::Json*) override { return shell::fail("disk on fire"); }
};

class ExitProbe : public shell::Plugin {
 public:
  std::string name() const override { return "probe"; }
  // Writes to standard error, so the death tests' patterns can tell whether the exit event ran.
  void on_exit(const shell::App&) override { std::fputs("exit event\n", stderr); }
};

// Builds an application on the fake backend with `setup` and runs it; never returns.
[[noreturn]] void run_with(shell::SetupFn setup, std::unique_ptr<shell::Plugin> plugin = nullptr) {
  shell::Builder builder;
  builder.manage<PendingUpdate>();
  // The program's own command table is registered, so quit_app has the same effect here as from
  // the page.
  builder.commands(commands());
  if (plugin) builder.plugin(std::move(plugin));
  builder.setup(std::move(setup));
  // start takes factories rather than values and never returns, so each test calls it inside
  // EXPECT_EXIT's child process.
  start(
      builder, [] { return test_context(); }, [] { return std::make_unique<FakeBackend>(); });
}

TEST(ExitDeathTest, QuitExitsWithZeroAfterTheExitEvent) {
  // The pattern requires standard error to hold exactly the probe's line, so the exit event ran
  // once and nothing else was printed.
  EXPECT_EXIT(run_with(
                  [](shell::App& app) -> shell::Status {
                    quit_app(app);
                    return {};
                  },
                  std::make_unique<ExitProbe>()),
              testing::ExitedWithCode(0), "^exit event\n$");
}

TEST(ExitDeathTest, TheSystemsRequestToEndExitsWithZeroAfterTheExitEvent) {
  EXPECT_EXIT(run_with(
                  [](shell::App& app) -> shell::Status {
                    // Simulates the system asking the application to end. This must take the same
                    // path as quit_app, with code 0 and the exit event.
                    static_cast<FakeBackend*>(shell::testing::state_of(app).backend.get())->request_end();
                    return {};
                  },
                  std::make_unique<ExitProbe>()),
              testing::ExitedWithCode(0), "^exit event\n$");
}

TEST(ExitDeathTest, AnExitThatCannotBeQueuedEndsAtOnceWithItsCode) {
  EXPECT_EXIT(run_with(
                  [](shell::App& app) -> shell::Status {
                    // Closing the backend leaves the loop unable to queue the exit, so exit(0)
                    // ends the process at once. Neither "still running" nor the exit event is
                    // printed, which is why the pattern is empty.
                    static_cast<FakeBackend*>(shell::testing::state_of(app).backend.get())->close();
                    app.exit(0);
                    std::fputs("still running\n", stderr);
                    return {};
                  },
                  std::make_unique<ExitProbe>()),
              testing::ExitedWithCode(0), "^$");
}

TEST(ExitDeathTest, AFailingSetupStepEndsWith101AndItsText) {
  // A setup failure ends with code 101 and prefixes the step's own text twice over.
  EXPECT_EXIT(run_with([](shell::App&) -> shell::Status { return shell::fail("no tray host"); }),
              testing::ExitedWithCode(101),
              "^Failed to setup app: error encountered during setup hook: no tray host\n$");
}

// The panic is raised later, in a handler the loop dispatches, and not in setup itself. It must
// still end with code 101 and print only its text.
TEST(ExitDeathTest, APanicInAHandlerTheLoopDispatchesEndsWith101) {
  EXPECT_EXIT(run_with([](shell::App& app) -> shell::Status {
                (void)app.post([] { shell::panic("handler failed"); });
                return {};
              }),
              testing::ExitedWithCode(101), "^handler failed\n$");
}

TEST(ExitDeathTest, AFailingBuildEndsWith101NamingThePlugin) {
  // Initialisation fails before setup runs, and the message names the plugin by name() together
  // with its error.
  EXPECT_EXIT(
      run_with([](shell::App&) -> shell::Status { return {}; }, std::make_unique<Failing>()),
      testing::ExitedWithCode(101),
      "^error while running the window-shell application: failed to initialize plugin `window-state`: disk on fire\n$");
}

TEST(ExitDeathTest, TheSameStateTypeTwiceEndsWith101) {
  EXPECT_EXIT(
      {
        shell::Builder builder;
        shell::guard([&] {
          // The second manage of the same type panics. guard turns that panic into exit code 101
          // with the fully qualified type name.
          builder.manage<PendingUpdate>();
          builder.manage<PendingUpdate>();
        });
      },
      testing::ExitedWithCode(101), "^state for type 'app_lib::PendingUpdate' is already being managed\n$");
}

TEST(ExitDeathTest, APanicWhileBuildingTheContextEndsWith101AndTwoLines) {
  // The first line names the thread the context is built on, and the second says which step
  // panicked.
  EXPECT_EXIT(build_context_on_thread([]() -> shell::Context { shell::panic("invalid URL"); }),
              testing::ExitedWithCode(101),
              "^thread 'creating the generated application context' panicked: invalid URL\n"
              "the generated application context panicked during its creation\n$");
}

TEST(Startup, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string thread_name;
  auto ctx = build_context_on_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np and pthread_getname_np are GNU extensions, so this test depends on Linux
    // with glibc.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Linux thread names are limited to 16 bytes including the terminator. "app-context" fits, and
    // 32 bytes is ample.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    return test_context();
  });
  // 8 × 1024 × 1024 = 8388608 bytes.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(thread_name, "app-context");
  EXPECT_EQ(ctx.config.identifier, "com.kelbri.test");
}

}  // namespace
}  // namespace app_lib
