// The plugin in a running instance, and real second starts as child processes.
#include "shell/plugins/single-instance/plugin.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/core/app.hpp"
#include "shell/plugins/single-instance/handoff.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/unit/single-instance/session_bus.hpp"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One hand-off as the running instance's callback got it; on_loop_thread keeps what
// App::on_loop_thread() said at that moment.
struct Call {
  std::vector<std::string> args;
  std::string cwd;
  bool on_loop_thread = false;
};

// start_main builds with the same identifier, so the child starts and this process look for the
// same instance name on the test's bus.
Context test_context() {
  Context context;
  context.config.identifier = "com.kelbri.test";
  context.config.build.frontend = Url::parse("https://service.test/").value();
  return context;
}

// Runs `program args...` in `cwd` and gives its exit status; its standard error into `err`.
int run_start(const fs::path& cwd, const std::vector<std::string>& args, std::string* err = nullptr) {
  // The child's argv[0] is the program path, and the running instance receives it as the first
  // argument, which is why expected argument lists begin with SINGLE_INSTANCE_START.
  std::vector<const gchar*> argv{SINGLE_INSTANCE_START};
  for (const auto& a : args) argv.push_back(a.c_str());
  // spawnv needs a null-terminated array; the c_str pointers stay valid because args outlives the
  // spawn.
  argv.push_back(nullptr);
  g_autoptr(GSubprocessLauncher) launcher =
      g_subprocess_launcher_new(err ? G_SUBPROCESS_FLAGS_STDERR_PIPE : G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) child = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  if (!child) {
    ADD_FAILURE() << error->message;
    return -1;
  }
  g_autofree gchar* text = nullptr;
  // Standard error is read to its end before waiting, so a child writing a long error cannot block
  // on a full pipe; with no err nothing is piped and this only waits.
  g_subprocess_communicate_utf8(child, nullptr, nullptr, nullptr, err ? &text : nullptr, nullptr);
  if (err) *err = text ? text : "";
  g_subprocess_wait(child, nullptr, nullptr);
  // A child ended by a signal gives -1, which matches none of the expected statuses 0, 1 or 3.
  return g_subprocess_get_if_exited(child) ? g_subprocess_get_exit_status(child) : -1;
}

class SingleInstancePlugin : public testing::SessionBus {
 protected:
  void SetUp() override {
    SessionBus::SetUp();
    // The process id in the name keeps test binaries that run at the same time apart.
    dir_ = fs::temp_directory_path() / ("kelbri-si-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The instance exits while its bus still runs and before the directories the starts ran in are
    // removed; SessionBus::TearDown comes last.
    stop();
    fs::remove_all(dir_);
    SessionBus::TearDown();
  }

  // This process as the running instance, its loop on a thread of its own.
  void run_instance() {
    Builder builder;
    builder.args({"/usr/bin/kelbri"});
    // The callback runs on the loop thread while the test thread reads calls(), so both go through
    // mutex_.
    builder.plugin(single_instance([this](const App& app, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::move(args), std::move(cwd), app.on_loop_thread()});
    }));
    auto backend = std::make_unique<testing::FakeBackend>();
    // The raw pointer is kept for the loop thread; ownership of the backend moves into the App
    // built next.
    backend_ = backend.get();
    auto app = builder.build(test_context(), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_.emplace(std::move(*app));
    // run returns only once the app exits, so the loop gets its own thread and the test thread
    // stays free to spawn starts.
    loop_ = std::thread([backend = backend_] { backend->run([] {}); });
  }

  // An orderly exit of the running instance.
  void stop() {
    if (!app_) return;
    app_->exit(0);
    // Joining before app_.reset() keeps the App alive for as long as the loop thread can use it.
    loop_.join();
    app_.reset();
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  fs::path dir_;
  testing::FakeBackend* backend_ = nullptr;
  std::optional<App> app_;
  std::thread loop_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST_F(SingleInstancePlugin, ASecondStartHandsItsCommandLineToTheLoopThreadAndEndsWithZero) {
  run_instance();
  struct Case {
    std::string dir;
    std::vector<std::string> args;
    std::string cwd;                    // as received
    std::vector<std::string> received;  // after the program's path
  };
  const std::string base = dir_.native();
  const Case cases[] = {
      {"work", {"kelbri://x", "--flag"}, base + "/work", {"kelbri://x", "--flag"}},
      {"plain", {}, base + "/plain", {}},
      {"bad\xff", {"--x"}, "", {"--x"}},  // a directory that is not UTF-8 is sent empty
  };
  for (const auto& c : cases) {
    fs::create_directories(dir_ / c.dir);
    ASSERT_EQ(run_start(dir_ / c.dir, c.args), 0) << c.dir;
    auto got = calls();  // complete before the start ended: it waited for the answer
    ASSERT_EQ(got.size(), 1u) << c.dir;
    // The expected list is the program path followed by the case's received arguments.
    std::vector<std::string> expected{SINGLE_INSTANCE_START};
    expected.insert(expected.end(), c.received.begin(), c.received.end());
    EXPECT_EQ(got[0].args, expected) << c.dir;
    EXPECT_EQ(got[0].cwd, c.cwd) << c.dir;
    EXPECT_TRUE(got[0].on_loop_thread) << c.dir;
    // Clearing after each case lets the next case assert exactly one call.
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
}

TEST_F(SingleInstancePlugin, SeparatorsInsideTheDirectoryOrArgumentsSplitThem) {
  run_instance();
  fs::create_directories(dir_ / "x|y");
  // Trace: directory base/x|y and argument a|b arrive as cwd base/x and arguments y, the program
  // path, a, b; each | starts a new field, and the first field is the directory.
  ASSERT_EQ(run_start(dir_ / "x|y", {"a|b"}), 0);
  auto got = calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cwd, dir_.native() + "/x");
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"y", SINGLE_INSTANCE_START, "a", "b"}));
}

TEST_F(SingleInstancePlugin, MessagesWithAnotherTagAreAnsweredAndIgnored) {
  run_instance();
  // The message carries tag 7 instead of handoff::kTag; the running instance answers it, so the
  // claim ends as HandedOff, yet no call is recorded.
  auto claim = os::claim_instance(
      handoff::names_for("com.kelbri.test"), {7, handoff::encode("/", {"kelbri"})},
      [](os::CopyData, os::CopyDataReply reply) { reply(false); }, 30s);
  EXPECT_EQ(claim.outcome, os::InstanceClaim::Outcome::HandedOff);
  EXPECT_TRUE(calls().empty());
}

TEST_F(SingleInstancePlugin, AStartThatTheHolderOfTheNameDoesNotTakeEndsWithOneAndOneLine) {
  // Never a second instance beside one that runs: the start ends before the next plugin.
  struct Case {
    const char* what;
    // hold makes the instance name busy before the child starts, for as long as the returned lock
    // lives.
    std::function<std::unique_ptr<os::InstanceLock>()> hold;
    std::string line;
  };
  const Case cases[] = {
      {"a running instance that keeps refusing",
       [] {
         // This process claims the name itself with a handler that refuses every hand-off, and
         // only the claim's lock is kept.
         return os::claim_instance(
                    handoff::names_for("com.kelbri.test"), {handoff::kTag, {}},
                    [](os::CopyData, os::CopyDataReply reply) { reply(false); }, 30s)
             .lock;
       },
       "Not started: the running instance refused the hand-off 3 times\n"},
      {"another program",
       [this]() -> std::unique_ptr<os::InstanceLock> {
         // Squatter is an InstanceLock only to fit hold's return type; the name lives on its own
         // bus connection, and dropping that connection frees the name for the next case.
         struct Squatter : os::InstanceLock {
           GDBusConnection* connection;
           explicit Squatter(GDBusConnection* c) : connection(c) {}
           ~Squatter() override { g_object_unref(connection); }
         };
         auto squatter = std::make_unique<Squatter>(connect());
         g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
             squatter->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "RequestName", g_variant_new("(su)", "com.kelbri.test-sim", 4u), G_VARIANT_TYPE("(u)"),
             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
         EXPECT_NE(reply, nullptr);
         return squatter;
       },
       "Not started: the instance name com.kelbri.test-sim is held by a program that takes no hand-off\n"},
  };
  for (const auto& c : cases) {
    auto holder = c.hold();
    ASSERT_NE(holder, nullptr) << c.what;
    std::string err;
    // start_main returns 1 when its build fails; the single line is what reached standard error.
    EXPECT_EQ(run_start(dir_, {"kelbri://x"}, &err), 1) << c.what;
    EXPECT_EQ(err, c.line) << c.what;
  }
}

TEST_F(SingleInstancePlugin, WithoutARunningInstanceTheStartGoesOnToTheNextPlugin) {
  // With no instance the build goes on, and start_main's next plugin ends the process with 3.
  EXPECT_EQ(run_start(dir_, {"kelbri://x"}), 3);
}

TEST_F(SingleInstancePlugin, AfterTheRunningInstanceHasExitedTheNextStartRunsItself) {
  run_instance();
  ASSERT_EQ(run_start(dir_, {}), 0);
  stop();
  // Once stop has let the instance exit, its name is free and the child runs itself; the one
  // recorded call is from the first start.
  EXPECT_EQ(run_start(dir_, {}), 3);
  EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
}  // namespace shell::plugins
