// The application handle: native windows, plugins by type, weak handles and event listeners.
#include <gtest/gtest.h>

#include <thread>

#include "shell/core/app.hpp"
#include "tests/support/fake_backend.hpp"

namespace shell {
namespace {

using testing::FakeBackend;

struct Counter {
  int value = 0;
};

Context test_context() {
  Context ctx;
  ctx.config.identifier = "com.kelbri.test";
  ctx.config.build.frontend = Url::parse("https://service.test/").value();
  return ctx;
}

class Named : public Plugin {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

struct First : Named {
  First() : Named("first") {}
};
struct Second : Named {
  Second() : Named("second") {}
};
struct Unregistered : Named {
  Unregistered() : Named("unregistered") {}
};
// Takes the place of First: a later plugin of the same name replaces the earlier.
struct FirstsStandIn : Named {
  FirstsStandIn() : Named("first") {}
};

// Assumes the build succeeds. When fake is given, it receives the backend pointer before ownership
// moves into the application.
App build(Builder builder, FakeBackend** fake = nullptr) {
  auto backend = std::make_unique<FakeBackend>();
  if (fake) *fake = backend.get();
  return builder.build(test_context(), std::move(backend)).value();
}

TEST(AppHandle, TheNativeWindowOfALabelOnTheLoopThreadOnly) {
  FakeBackend* fake = nullptr;
  App app = build(Builder(), &fake);
  auto window = WindowBuilder(app, "main", "/").build();
  ASSERT_TRUE(window);

  auto found = app.native_window("main");
  ASSERT_TRUE(found);
  // Both lookups return the very native window the fake backend created, not a copy.
  EXPECT_EQ(*found, fake->last_window);
  auto through_handle = window->native();
  ASSERT_TRUE(through_handle);
  EXPECT_EQ(*through_handle, fake->last_window);

  auto missing = app.native_window("other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "window not found: other");

  // The test thread counts as the loop's thread here, since the lookups above succeed without the
  // loop running. Only this other thread is refused.
  std::thread([&] {
    for (auto lookup : {app.native_window("main"), window->native()}) {
      ASSERT_FALSE(lookup);
      EXPECT_EQ(lookup.error().message, "native windows are used on the event loop's thread");
    }
  }).join();

  // Gone once destroyed, through both.
  fake->last_window->close();
  // After the native window closes, neither the label lookup nor the Window handle keeps it
  // reachable.
  EXPECT_EQ(app.native_window("main").error().message, "window not found: main");
  EXPECT_EQ(window->native().error().message, "window not found: main");
}

TEST(AppHandle, APluginIsFoundByItsType) {
  Builder builder;
  builder.plugin(std::make_unique<First>());
  builder.plugin(std::make_unique<Second>());
  App app = build(std::move(builder));
  ASSERT_NE(app.plugin<Second>(), nullptr);
  EXPECT_EQ(app.plugin<Second>()->name(), "second");
  EXPECT_EQ(app.plugin<First>()->name(), "first");
  EXPECT_EQ(app.plugin<Unregistered>(), nullptr);
  // A base type finds the first plugin of it in initialisation order: the shell's own "path".
  ASSERT_NE(app.plugin<Plugin>(), nullptr);
  // The builder lists "path" first among the shell's ten built-in plugins, ahead of any program
  // plugin.
  EXPECT_EQ(app.plugin<Plugin>()->name(), "path");
}

TEST(AppHandle, AReplacedPluginIsNoLongerFound) {
  Builder builder;
  builder.plugin(std::make_unique<First>());
  builder.plugin(std::make_unique<FirstsStandIn>());
  App app = build(std::move(builder));
  // A First was registered, but the later plugin with the same name replaced it. Lookup by type
  // therefore finds nothing for First.
  EXPECT_EQ(app.plugin<First>(), nullptr);
  EXPECT_NE(app.plugin<FirstsStandIn>(), nullptr);
}

TEST(AppHandle, AWeakHandleLocksOnlyWhileTheApplicationExists) {
  // A default-constructed weak handle refers to no application.
  EXPECT_FALSE(WeakApp().lock());
  WeakApp weak;
  {
    Builder builder;
    builder.manage<Counter>(Counter{3});
    App app = build(std::move(builder));
    weak = app.weak();
    auto locked = weak.lock();
    ASSERT_TRUE(locked);
    // Both handles yield the same state pointer, so the locked handle is the same application, not
    // a copy of its state.
    EXPECT_EQ(locked->state<Counter>(), app.state<Counter>());
  }
  // The weak handle did not extend the application's lifetime past its scope.
  EXPECT_FALSE(weak.lock());
}

TEST(AppHandle, AListenerGetsTheApplicationWithTheEvent) {
  Builder builder;
  builder.manage<Counter>();
  App app = build(std::move(builder));
  std::vector<std::string> heard;
  // The listener receives the application as a parameter, so it needs no capture of app to reach
  // state or emit.
  ASSERT_TRUE(app.listen("ping", [&](const App& from, const Event& e) {
    heard.push_back(e.name + " " + e.payload);
    EXPECT_EQ(from.state<Counter>(), app.state<Counter>());
    // The counter gives pong its payload: 1 on the first ping and 2 on the second.
    ++from.state<Counter>()->value;
    (void)from.emit("pong", Json(from.state<Counter>()->value));
  }));
  ASSERT_TRUE(app.listen("pong", [&](const App&, const Event& e) { heard.push_back(e.name + " " + e.payload); }));
  // An event name containing a space is refused when listening.
  EXPECT_FALSE(app.listen("bad name", [](const App&, const Event&) {}));

  ASSERT_TRUE(app.emit("ping", Json{{"n", 1}}));
  // From a worker thread, as the page's emits run.
  std::thread([&] { ASSERT_TRUE(app.emit("ping", Json{{"n", 2}})); }).join();
  // Each pong follows its ping, and both are in heard right after join with no loop run. So
  // delivery finishes before emit returns, even from another thread.
  EXPECT_EQ(heard, (std::vector<std::string>{"ping {\"n\":1}", "pong 1", "ping {\"n\":2}", "pong 2"}));
}

TEST(AppHandle, ListenersNeverKeepTheApplicationAlive) {
  auto token = std::make_shared<int>(0);
  WeakApp weak;
  {
    App app = build(Builder());
    weak = app.weak();
    ASSERT_TRUE(app.listen("x", [token](const App&, const Event&) {}));
    // One count for the local token and one for the listener's captured copy.
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_FALSE(weak.lock());
  // Only the local remains, so destroying the application destroyed its listeners too.
  EXPECT_EQ(token.use_count(), 1);  // the listener went with the application
}

TEST(AppHandle, ExitDropsTheListenersAndWhatTheyHold) {
  FakeBackend* fake = nullptr;
  std::optional<App> app = build(Builder(), &fake);
  WeakApp weak = app->weak();
  int heard = 0;
  // A listener that holds the application itself: without the exit it would keep it forever.
  ASSERT_TRUE(app->listen("x", [&heard, held = *app](const App&, const Event&) { ++heard; }));
  ASSERT_TRUE(app->emit("x", nullptr));
  EXPECT_EQ(heard, 1);

  // The exit runs inside the loop and clears the listeners.
  fake->run([&] { app->exit(0); });
  // Emitting still succeeds but reaches no listener.
  ASSERT_TRUE(app->emit("x", nullptr));
  EXPECT_EQ(heard, 1);  // no listener any more
  app.reset();
  // Once the last outside handle is reset, nothing else holds the application, because the
  // listener's copy went with the exit.
  EXPECT_FALSE(weak.lock());
}

}  // namespace
}  // namespace shell
