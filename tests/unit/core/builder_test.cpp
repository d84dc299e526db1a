// The application builder: managed state, plugin order and settings, setup and exit.
#include <gtest/gtest.h>

#include "shell/core/app.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

namespace shell {
namespace {

struct Counter {
  int value = 0;
};

// The std::less<> comparator lets the settings map be searched with a string view without building
// a std::string.
Context context_with(std::map<std::string, Json, std::less<>> plugins = {}) {
  Context ctx;
  ctx.config.identifier = "com.kelbri.test";
  ctx.config.build.frontend = Url::parse("https://service.test/").value();
  ctx.config.plugins = std::move(plugins);
  return ctx;
}

// Records its initialisation order and settings; fails when asked to.
class Probe : public Plugin {
 public:
  // log is borrowed and must outlive the application. fail makes initialize return an error after
  // logging.
  Probe(std::string name, std::vector<std::string>* log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string name() const override { return name_; }
  Status initialize(const App&, const Json* settings) override {
    // Logs "name" alone when no settings exist, or "name=<compact JSON>" when they do, for example
    // "a={"x":1}".
    log_->push_back(name_ + (settings ? "=" + settings->dump() : ""));
    if (fail_) return shell::fail("no device");
    return {};
  }
  // Records the exit event in the same log, so a test could check that it comes after
  // initialisation.
  void on_exit(const App&) override { log_->push_back("exit:" + name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool fail_;
};

TEST(Builder, ManagedStateIsFoundByTypeAndAddedOnce) {
  Builder builder;
  // The first value managed for a type is the one kept. The failed second attempt does not
  // overwrite the 7.
  builder.manage<Counter>(Counter{7});
  try {
    builder.manage<Counter>();
    // Reached only if manage returned without panicking.
    FAIL() << "a second value of one type must panic";
  } catch (const Panic& p) {
    // The message uses the type's full name, which includes the anonymous namespace.
    EXPECT_STREQ(p.what(), "state for type 'shell::(anonymous namespace)::Counter' is already being managed");
  }
  auto app = builder.build(context_with(), std::make_unique<testing::FakeBackend>());
  ASSERT_TRUE(app);
  ASSERT_NE(app->state<Counter>(), nullptr);
  EXPECT_EQ(app->state<Counter>()->value, 7);
  // A type that was never managed gives nullptr rather than a panic.
  EXPECT_EQ(app->state<std::string>(), nullptr);
}

TEST(Builder, ShellPluginsFirstThenProgramPluginsInOrderWithTheirOwnSettings) {
  std::vector<std::string> log;
  Builder builder;
  builder.plugin(std::make_unique<Probe>("b", &log));
  builder.plugin(std::make_unique<Probe>("a", &log));
  builder.plugin(std::make_unique<Probe>("c", &log));
  // Only key "a" matches a plugin exactly. "c-extra" is not "c", so "c" is logged without
  // settings.
  auto app =
      builder.build(context_with({{"a", Json{{"x", 1}}}, {"c-extra", 2}}), std::make_unique<testing::FakeBackend>());
  ASSERT_TRUE(app);
  // Initialisation follows registration order (b, a, c), not name order.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a={\"x\":1}", "c"}));

  std::vector<std::string> names;
  for (const auto& p : shell::testing::state_of(*app).plugins) names.push_back(p->name());
  // The ten shell plugins always come before the program's, whatever order the program registers
  // in.
  EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources", "image", "menu",
                                             "tray", "channel", "b", "a", "c"}));
}

TEST(Builder, ALaterPluginOfTheSameNameReplacesTheEarlier) {
  std::vector<std::string> first, second;
  Builder builder;
  builder.plugin(std::make_unique<Probe>("p", &first));
  builder.plugin(std::make_unique<Probe>("q", &second));
  // The replacement takes the earlier plugin's position. That is why "p" is logged before "q" in
  // second, and the first Probe never initialises.
  builder.plugin(std::make_unique<Probe>("p", &second));
  ASSERT_TRUE(builder.build(context_with(), std::make_unique<testing::FakeBackend>()));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, (std::vector<std::string>{"p", "q"}));
}

TEST(Builder, TheFirstFailingPluginEndsTheBuildNamingIt) {
  std::vector<std::string> log;
  Builder builder;
  builder.plugin(std::make_unique<Probe>("ok", &log));
  builder.plugin(std::make_unique<Probe>("broken", &log, true));
  // Never initialises, because the build stops at "broken".
  builder.plugin(std::make_unique<Probe>("never", &log));
  auto app = builder.build(context_with(), std::make_unique<testing::FakeBackend>());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message, "failed to initialize plugin `broken`: no device");
  // Plugins before the failing one stay initialised. Nothing after it runs.
  EXPECT_EQ(log, (std::vector<std::string>{"ok", "broken"}));
}

TEST(Builder, WindowOperationsRunAtOnceOnTheLoopAndQueueFromOtherThreads) {
  auto backend = std::make_unique<testing::FakeBackend>();
  auto* fake = backend.get();
  Builder builder;
  std::optional<Window> window;
  // The setup function is stored here and only called below, inside the loop.
  builder.setup([&](App& app) -> Status {
    auto built = WindowBuilder(app, "main", "/").title("T").inner_size(1280, 800).build();
    if (!built) return built.error();
    window = *built;
    // On the loop thread the operation is carried out before hide returns.
    EXPECT_TRUE(window->hide());
    EXPECT_FALSE(fake->last_window->visible);  // carried out at once
    // From another thread, show and the exit are both queued in that order, so show runs before
    // the loop stops.
    std::thread([&] {
      EXPECT_TRUE(window->show());  // queued
      app.exit(0);
    }).join();
    // The queued show has not run yet, because the loop has not drained its queue since the thread
    // was joined.
    EXPECT_FALSE(fake->last_window->visible);
    return {};
  });
  auto app = builder.build(context_with(), std::move(backend));
  ASSERT_TRUE(app);
  // The stored setup is called inside run, so the window operations above happen on the loop
  // thread.
  shell::testing::state_of(*app).backend->run([&] { ASSERT_TRUE(shell::testing::state_of(*app).setup(*app)); }, {});
  // The queued show ran before the queued exit stopped the loop.
  EXPECT_TRUE(fake->last_window->visible);
  // The window's path "/" resolved against the front end's address.
  EXPECT_EQ(fake->last_window->webview.url, "https://service.test/");
  // The loop no longer accepts messages: an operation from another thread reports it.
  std::thread([&] { EXPECT_FALSE(window->show()); }).join();
}

TEST(Builder, AnApplicationPathResolvesAgainstTheFrontEnd) {
  auto backend = std::make_unique<testing::FakeBackend>();
  auto* fake = backend.get();
  auto ctx = context_with();
  ctx.config.build.frontend = Url::parse("https://chat.example:8443/app/").value();
  auto app = Builder().build(std::move(ctx), std::move(backend));
  ASSERT_TRUE(app);
  shell::testing::state_of(*app).backend->run(
      [&] {
        ASSERT_TRUE(WindowBuilder(*app, "main", "/").build());
        // A second window with the same label is refused while the first exists.
        EXPECT_FALSE(WindowBuilder(*app, "main", "/").build());  // one window per label
        app->exit(0);
      },
      {});
  // "/" replaces the front end's "/app/" path instead of being appended to it, leaving only
  // scheme, host and port.
  EXPECT_EQ(fake->last_window->webview.url, "https://chat.example:8443/");
}

}  // namespace
}  // namespace shell
