// The instance lock on a real session bus: claiming, handing off, holders that leave or stall.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "shell/core/os_instance.hpp"
#include "shell/plugins/single-instance/handoff.hpp"
#include "tests/unit/single-instance/session_bus.hpp"

namespace shell::os {
namespace {

using namespace std::chrono_literals;
using Outcome = InstanceClaim::Outcome;

// Names derived from a test identifier, which keeps these tests off the program's own bus names.
const InstanceNames kNames = plugins::handoff::names_for("com.kelbri.test");

// What reaches a running instance; the test answers it.
class Inbox {
 public:
  // The handler only queues each message together with its reply. The answer is left to the test,
  // which gives it after next().
  CopyDataHandler handler() {
    return [this](CopyData message, CopyDataReply reply) {
      std::lock_guard lock(mutex_);
      received_.push_back({std::move(message), std::move(reply)});
      ready_.notify_all();
    };
  }
  // Blocks until a message has arrived and has no timeout, so a test waiting for a message that
  // never comes hangs here.
  std::pair<CopyData, CopyDataReply> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !received_.empty(); });
    auto item = std::move(received_.front());
    received_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<CopyData, CopyDataReply>> received_;
};

// Any later start that ends up holding the lock declines every message sent to it.
CopyDataHandler unused() {
  return [](CopyData, CopyDataReply reply) { reply(false); };
}

// Runs claim_instance on its own thread so the test can answer that start's message meanwhile. It
// checks that a lock is held exactly when the outcome is Running, and that a reason without line
// breaks is given exactly when the claim failed.
std::future<InstanceClaim> later_start(CopyData message, std::chrono::milliseconds timeout = 30s) {
  return std::async(std::launch::async, [message, timeout] {
    auto claim = claim_instance(kNames, message, unused(), timeout);
    EXPECT_EQ(claim.lock != nullptr, claim.outcome == Outcome::Running);
    EXPECT_EQ(claim.reason.empty(), claim.outcome != Outcome::Failed) << claim.reason;
    EXPECT_EQ(claim.reason.find('\n'), std::string::npos) << claim.reason;
    return claim;
  });
}

using InstanceLockTest = testing::SessionBus;

// A second start delivers its tag and bytes unchanged, NULs and non-UTF-8 bytes included. It stays
// blocked until the holder replies true, then ends as HandedOff.
TEST_F(InstanceLockTest, AStartWhileOneRunsWaitsUntilItsMessageIsHandledThere) {
  Inbox inbox;
  auto first = claim_instance(kNames, {1542, {}}, inbox.handler(), 30s);
  ASSERT_EQ(first.outcome, Outcome::Running);
  ASSERT_NE(first.lock, nullptr);

  const std::vector<std::uint8_t> payload{'/', 'a', 0, 0xff, '|', 0, 'b'};
  auto second = later_start({1542, payload});
  auto [message, reply] = inbox.next();
  EXPECT_EQ(message.tag, 1542u);
  EXPECT_EQ(message.bytes, payload);
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "the start must wait for the answer";
  reply(true);
  EXPECT_EQ(second.get().outcome, Outcome::HandedOff);
}

// A raw D-Bus call shows the wire contract. The bus name is the lock name, the object path is the
// receiver class with '.' as '/' and '-' as '_', and the interface is the receiver title with '-'
// as '_'. CopyData takes a tag and a byte array and returns nothing.
TEST_F(InstanceLockTest, TheRunningInstanceAnswersOnTheLockNameAtTheReceiverObject) {
  Inbox inbox;
  auto first = claim_instance(kNames, {1542, {}}, inbox.handler(), 30s);
  ASSERT_EQ(first.outcome, Outcome::Running);

  // Another implementation of the program reaches it with these names alone.
  GDBusConnection* peer = connect();
  ASSERT_NE(peer, nullptr);
  auto call = std::async(std::launch::async, [peer] {
    static const std::uint8_t data[] = {'x', 0};
    GError* error = nullptr;
    // The arguments are (u ay), tag 1542 and two bytes; the reply must be the empty tuple, within
    // 30000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        peer, "com.kelbri.test-sim", "/com/kelbri/test_sic", "com.kelbri.test_siw", "CopyData",
        g_variant_new("(u@ay)", 1542u, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, sizeof data, 1)),
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    // Only one of reply and error is set, and each is freed after the result text is taken.
    std::string result = reply ? "ok" : error->message;
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    return result;
  });
  auto [message, reply] = inbox.next();
  EXPECT_EQ(message.tag, 1542u);
  EXPECT_EQ(message.bytes, (std::vector<std::uint8_t>{'x', 0}));
  reply(true);
  EXPECT_EQ(call.get(), "ok");
  g_object_unref(peer);
}

// Resetting the lock gives up the name, so a later start claims it and runs.
TEST_F(InstanceLockTest, ReleasingTheLockLetsTheNextStartRun) {
  Inbox inbox;
  auto first = claim_instance(kNames, {1542, {}}, inbox.handler(), 30s);
  ASSERT_EQ(first.outcome, Outcome::Running);
  first.lock.reset();
  EXPECT_EQ(later_start({1542, {}}).get().outcome, Outcome::Running);
}

// The waiting start's message was received but never answered. When the holder leaves, that start
// takes over the name and ends as Running rather than failing.
TEST_F(InstanceLockTest, AHolderThatLeavesWhileAStartWaitsIsReplacedByThatStart) {
  Inbox inbox;
  auto first = claim_instance(kNames, {1542, {}}, inbox.handler(), 30s);
  ASSERT_EQ(first.outcome, Outcome::Running);
  auto second = later_start({1542, {}});
  auto pending = inbox.next();  // received, never answered
  first.lock.reset();
  EXPECT_EQ(second.get().outcome, Outcome::Running);
}

// Each false reply counts as a refusal; after three, the start gives up with a reason that names
// the count.
TEST_F(InstanceLockTest, AHolderThatKeepsDecliningEndsTheStartWithTheReason) {
  // The holder declines every try, as one that is exiting does, but keeps its name.
  Inbox inbox;
  auto first = claim_instance(kNames, {1542, {}}, inbox.handler(), 30s);
  ASSERT_EQ(first.outcome, Outcome::Running);
  auto second = later_start({1542, {}});
  // The start resends after each refusal, so the inbox receives three messages in turn.
  for (int i = 0; i < 3; ++i) {
    auto [message, reply] = inbox.next();
    EXPECT_EQ(message.tag, 1542u);
    reply(false);
  }
  auto claim = second.get();
  EXPECT_EQ(claim.outcome, Outcome::Failed);
  EXPECT_EQ(claim.reason, "the running instance refused the hand-off 3 times");
}

// With a 100 ms timeout and no answer, the start fails with a reason naming that timeout.
TEST_F(InstanceLockTest, AHolderThatDoesNotAnswerInTimeEndsTheStartWithTheReason) {
  Inbox inbox;
  auto first = claim_instance(kNames, {1542, {}}, inbox.handler(), 30s);
  ASSERT_EQ(first.outcome, Outcome::Running);
  auto claim = later_start({1542, {}}, 100ms).get();
  EXPECT_EQ(claim.outcome, Outcome::Failed);
  EXPECT_EQ(claim.reason, "the running instance did not answer within 100 ms");
  inbox.next().second(true);  // a late answer goes nowhere
  // The holder still takes the next start.
  auto third = later_start({1542, {}});
  // Answers the third start's message, which the holder still receives after the earlier start
  // gave up.
  inbox.next().second(true);
  EXPECT_EQ(third.get().outcome, Outcome::HandedOff);
}

// Message 1 holds the receiver. Message 2 times out after 200 ms, and its sender then disconnects.
// Once the bus has dropped that sender, the receiver is released, and only messages 1 and 3 reach
// the handler.
TEST_F(InstanceLockTest, AMessageWhoseSenderStoppedWaitingIsNotHandedOn) {
  // The holder's receiver is stuck in a first message while a later start gives up on it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> tags;
  bool release = false;
  auto first = claim_instance(
      kNames, {1542, {}},
      [&](CopyData message, CopyDataReply reply) {
        std::unique_lock lock(mutex);
        tags.push_back(message.tag);
        changed.notify_all();
        // Only tag 1 holds the handler until release is set; every other tag is answered at once.
        if (message.tag == 1) changed.wait(lock, [&] { return release; });
        reply(true);
      },
      30s);
  ASSERT_EQ(first.outcome, Outcome::Running);
  GDBusConnection* stuck = connect();
  GDBusConnection* waiting = connect();
  GDBusConnection* observer = connect();
  ASSERT_TRUE(stuck && waiting && observer);
  const auto call = [](GDBusConnection* peer, std::uint32_t tag, int timeout_ms) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        peer, "com.kelbri.test-sim", "/com/kelbri/test_sic", "com.kelbri.test_siw", "CopyData",
        g_variant_new("(u@ay)", tag, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1)),
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
    return reply != nullptr;
  };
  // Sent from its own connection on another thread, with a 30 s timeout, so it outlasts the stall.
  auto held = std::async(std::launch::async, [&] { return call(stuck, 1, 30000); });
  {
    // Waits until the handler has taken message 1, so that message 2 queues behind it.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !tags.empty(); });
  }
  // Refused once 200 ms pass while the receiver is still held by message 1.
  EXPECT_FALSE(call(waiting, 2, 200));
  const std::string gone = g_dbus_connection_get_unique_name(waiting);
  g_dbus_connection_close_sync(waiting, nullptr, nullptr);
  g_object_unref(waiting);
  // Wait until the bus has seen the sender leave.
  for (bool present = true; present;) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        observer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", gone.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    present = has;
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(held.get());
  EXPECT_TRUE(call(observer, 3, 30000));  // after the stale message in the holder's order
  std::lock_guard lock(mutex);
  // Tag 2 is absent because its sender had left the bus before the holder reached it.
  EXPECT_EQ(tags, (std::vector<std::uint32_t>{1, 3}));
  g_object_unref(stuck);
  g_object_unref(observer);
}

// Another connection takes the lock name first; 4 is the D-Bus RequestName flag that refuses
// queueing. A start then meets an owner that does not take the hand-off and fails with a reason
// naming the lock name.
TEST_F(InstanceLockTest, ANameHeldByAnotherProgramEndsTheStartWithTheReason) {
  GDBusConnection* squatter = connect();
  ASSERT_NE(squatter, nullptr);
  GVariant* reply =
      g_dbus_connection_call_sync(squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "com.kelbri.test-sim", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  auto claim = later_start({1542, {}}).get();
  EXPECT_EQ(claim.outcome, Outcome::Failed);
  EXPECT_EQ(claim.reason, "the instance name com.kelbri.test-sim is held by a program that takes no hand-off");
  g_object_unref(squatter);
}

TEST_F(InstanceLockTest, WithoutASessionBusTheStartRunsIndependently) {
  // Points the session bus address at a path that does not exist, so no bus connection is possible
  // and the start runs as Independent, without a lock.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelbri-bus", TRUE);
  EXPECT_EQ(later_start({1542, {}}).get().outcome, Outcome::Independent);
}

}  // namespace
}  // namespace shell::os
