// Event names and delivery.
#include <gtest/gtest.h>

#include <thread>

#include "shell/core/event.hpp"
#include "shell/core/runtime.hpp"

namespace shell {
namespace {

// Valid names here use letters, digits and the marks '-', ':', '/' and '_'; each rejected name
// breaks one rule: empty, a space, a dot, a non-ASCII letter or a star.
TEST(EventName, OnlyLettersDigitsAndFourMarks) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"update-available", true}, {"deep-link://new-url", true},
      {"a_b:C/9-z", true},        {"", false},
      {"with space", false},      {"dot.ted", false},
      {"ümlaut", false},          {"star*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
  EventBus bus;
  // emit and listen must both return false for a name that fails the check, rather than delivering
  // or registering.
  EXPECT_FALSE(bus.emit("bad name", "null"));
  EXPECT_FALSE(bus.listen("bad name", [](const Event&) {}));
}

TEST(EventBus, DeliversToListenersOfTheNameThenToTheSink) {
  EventBus bus;
  std::vector<std::string> seen;
  ASSERT_TRUE(bus.listen("a", [&](const Event& e) { seen.push_back("a:" + e.payload); }));
  auto b = bus.listen("b", [&](const Event& e) { seen.push_back("b:" + e.payload); });
  bus.set_sink([&](const Event& e) { seen.push_back("sink:" + e.name); });
  ASSERT_TRUE(bus.emit("a", "1"));
  bus.unlisten(b.value());
  ASSERT_TRUE(bus.emit("b", "2"));
  // Listener "a" runs before the sink for the same emit. After unlisten, "b" still reaches the
  // sink, so the sink sees every emit whether or not a listener remains.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "sink:a", "sink:b"}));
}

TEST(EventBus, AnEventAimedAtOneWebViewSkipsNativeListeners) {
  EventBus bus;
  std::vector<std::string> seen;
  ASSERT_TRUE(bus.listen("x", [&](const Event&) { seen.push_back("native"); }));
  bus.set_sink([&](const Event& e) { seen.push_back("sink:" + e.target.value_or("all")); });
  // The third argument aims the event at the webview "main", so the native listener is skipped.
  // The untargeted emit reaches the listener first, then the sink with no target, printed as
  // "all".
  ASSERT_TRUE(bus.emit("x", "null", "main"));
  ASSERT_TRUE(bus.emit("x", "null"));
  EXPECT_EQ(seen, (std::vector<std::string>{"sink:main", "native", "sink:all"}));
}

// An emit made inside a listener must wait until that listener returns, so "outer done" comes
// before "inner". A listener added inside a listener is live for the next emit.
TEST(EventBus, AnEmitFromInsideAListenerIsQueuedUntilItReturns) {
  EventBus bus;
  std::vector<std::string> seen;
  ASSERT_TRUE(bus.listen("outer", [&](const Event&) {
    ASSERT_TRUE(bus.emit("inner", "\"x\""));
    ASSERT_TRUE(bus.listen("late", [&](const Event&) { seen.push_back("late"); }));
    seen.push_back("outer done");
  }));
  ASSERT_TRUE(bus.listen("inner", [&](const Event& e) { seen.push_back("inner " + e.payload); }));
  ASSERT_TRUE(bus.emit("outer", "null"));
  ASSERT_TRUE(bus.emit("late", "null"));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer done", "inner \"x\"", "late"}));
}

// There are 8 tasks of 100 ticks each, and each tick emits one tock, so count must reach 8 * 100 *
// 2 = 1600.
TEST(EventBus, ConcurrentEmitsFromWorkersDoNotBlockEachOther) {
  EventBus bus;
  std::atomic<int> count{0};
  ASSERT_TRUE(bus.listen("tick", [&](const Event&) {
    ++count;
    ASSERT_TRUE(bus.emit("tock", "null"));  // re-entrant on every thread
  }));
  ASSERT_TRUE(bus.listen("tock", [&](const Event&) { ++count; }));
  Runtime runtime;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 8; ++i)
    tasks.push_back(runtime.spawn([&] {
      for (int j = 0; j < 100; ++j) ASSERT_TRUE(bus.emit("tick", "null"));
    }));
  // Every handle is waited on before count is read, because the listeners run on runtime threads.
  for (auto& t : tasks) t.wait();
  EXPECT_EQ(count, 8 * 100 * 2);
}

TEST(Runtime, DroppedHandlesStillRunTheirTasks) {
  Runtime runtime;
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < 20; ++i)
    (void)runtime.spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // blocking work must not starve the others
      std::lock_guard lock(m);
      ++done;
      cv.notify_all();
    });
  std::unique_lock lock(m);
  // The predicate covers spurious wakeups and notifications sent before this wait starts.
  cv.wait(lock, [&] { return done == 20; });
  EXPECT_EQ(done, 20);
}

}  // namespace
}  // namespace shell
