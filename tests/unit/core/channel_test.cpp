// The command channel: message decoding, origins, admission against the program's real grant,
// dispatch to the plugins' and the program's command tables, and how answers travel back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/context.hpp"
#include "config/permissions/authority.hpp"
#include "shell/core/app.hpp"
#include "shell/core/channel.hpp"
#include "src/lib/lib.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

namespace shell {
namespace {

using testing::FakeBackend;
using testing::FakeWindow;

constexpr const char* kService = "https://service.test/";

TEST(ChannelOrigin, LocalOnlyForTheServiceOriginTheInternalHostAndRegisteredProtocols) {
  struct Case {
    const char* service;
    const char* frame;
    bool local;
  } cases[] = {
      {kService, "https://service.test/", true},
      {kService, "https://service.test/chat/room?id=4&x=y#latest", true},
      {kService, "https://service.test?q", true},
      {kService, "https://service.test:443/settings", true},  // explicit default port
      {kService, "https://user@service.test/", true},         // the host is still the service's
      {kService, "http://service.test/", false},              // service host over http
      {kService, "https://service.test:8443/", false},        // another port
      {kService, "https://other.test/", false},
      {kService, "https://service.test.other.test/", false},
      {kService, "https://sub.service.test/", false},
      {kService, "https://service.test@other.test/", false},
      {kService, "https://other.test/?u=https://service.test/", false},
      {kService, "wss://service.test/", false},
      {"http://127.0.0.1:47801/", "http://127.0.0.1:47801/other?x#y", true},
      {"http://127.0.0.1:47801/", "http://localhost:47801/", false},
      {"http://127.0.0.1:47801/", "http://127.0.0.1/", false},
      {"http://127.0.0.1:47801/", "https://127.0.0.1:47801/", false},
      // The internal host, with the scheme following the calling address.
      {kService, "http://kelbri.localhost/", true},
      {kService, "https://kelbri.localhost/index.html", true},
      {kService, "ftp://kelbri.localhost/", false},
      {kService, "http://x.kelbri.localhost/", false},
      {kService, "http://kelbri.localhost.other.test/", false},
      // "<name>.localhost" counts only for a registered protocol ("asset" here).
      {kService, "http://asset.localhost/a.png", true},
      {kService, "https://asset.localhost/", true},
      {kService, "http://unknown.localhost/", false},
      {kService, "http://localhost/", false},
      // Not addresses of any origin.
      {kService, "", false},
      {kService, "not a url", false},
      {kService, "about:blank", false},
      {kService, "about:srcdoc", false},
      {kService, "data:text/html,<p>hi", false},
      {kService, "javascript:alert(1)", false},
      {kService, "blob:https://service.test/0c3a7e1d", false},
      {kService, "file:///etc/passwd", false},
      {kService, "https://", false},
      {kService, "https://service.test:99999/", false},
      {kService, "https://serv\x01ice.test/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " <- " + c.frame);
    auto origin = classify_origin(c.frame, Url::parse(c.service).value(), {"asset"});
    EXPECT_EQ(origin.local, c.local);
    if (!origin.local) {
      EXPECT_EQ(origin.url, c.frame);  // a remote call carries its address as reported
    }
  }
}

TEST(ChannelMessage, OnlyAnObjectWithCommandKeyAndObjectArguments) {
  auto ok = decode_message(R"({"cmd":"quit_app","key":"k1","args":{"a":[1,{"b":null}]},"origin":"https://x/"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->cmd, "quit_app");
  EXPECT_EQ(ok->key, "k1");
  EXPECT_EQ(ok->args, Json::parse(R"({"a":[1,{"b":null}]})"));
  auto bare = decode_message(R"({"key":"k","cmd":"plugin:app|version"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, Json::object());

  const std::string big(kMaxMessageBytes, 'x');
  const std::string wrapper = R"({"cmd":"c","key":"k","args":{"s":""}})";
  const std::string fits = R"({"cmd":"c","key":"k","args":{"s":")" + big.substr(wrapper.size()) + "\"}}";
  ASSERT_EQ(fits.size(), kMaxMessageBytes);
  EXPECT_TRUE(decode_message(fits));

  const std::string rejected[] = {
      "",
      "quit_app",
      "{",
      R"({"cmd":"c","key":"k"} {})",
      "[]",
      R"("{\"cmd\":\"c\",\"key\":\"k\"}")",
      "null",
      R"({"key":"k"})",
      R"({"cmd":"c"})",
      R"({"cmd":1,"key":"k"})",
      R"({"cmd":"c","key":null})",
      R"({"cmd":"c","key":["k"]})",
      R"({"cmd":["c"],"key":"k"})",
      R"({"cmd":"c","key":"k","args":null})",
      R"({"cmd":"c","key":"k","args":[]})",
      R"({"cmd":"c","key":"k","args":"{}"})",
      R"({"cmd":"c","key":"k","args":7})",
      "{\"cmd\":\"c\xff\",\"key\":\"k\"}",                     // not UTF-8
      R"({"cmd":"c\ud800","key":"k"})",                        // a lone surrogate
      R"({"cmd":"c","key":"k","args":{"s":")" + big + "\"}}",  // over the size limit
  };
  for (const auto& body : rejected) {
    SCOPED_TRACE(body.substr(0, 60));
    EXPECT_FALSE(decode_message(body));
  }
}

// The page script's layout is read without a full parse; anything past it is left to the parser,
// so the same member rules hold (the last of a repeated member counts, escapes are decoded).
TEST(ChannelMessage, ThePageLayoutMeansWhatAFullParseMeans) {
  struct Case {
    std::string body;
    const char* cmd;
    const char* key;
    const char* args;
  } cases[] = {
      {R"({"cmd":"plugin:app|version","key":"k1","args":{}})", "plugin:app|version", "k1", "{}"},
      {R"({"cmd":"c","key":"k","args":{"a":[1,{"b":"}"}]}})", "c", "k", R"({"a":[1,{"b":"}"}]})"},
      {R"({"cmd":"c","key":"k","args": { } })", "c", "k", "{}"},
      {R"({"cmd":"a\"b","key":"k","args":{}})", "a\"b", "k", "{}"},
      {R"({"cmd":"caf\u00e9","key":"k","args":{}})", "caf\xc3\xa9", "k", "{}"},
      {"{\"cmd\":\"caf\xc3\xa9\",\"key\":\"k\",\"args\":{}}", "caf\xc3\xa9", "k", "{}"},
      {R"({"cmd":"a","key":"k","args":{"x":1},"cmd":"b"})", "b", "k", R"({"x":1})"},
      {R"({"cmd":"a","key":"k","args":{},"key":"other"})", "a", "other", "{}"},
      {R"({"cmd":"a","key":"k","args":{"x":1},"args":{"y":2}})", "a", "k", R"({"y":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto m = decode_message(c.body);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cmd, c.cmd);
    EXPECT_EQ(m->key, c.key);
    EXPECT_EQ(m->args, Json::parse(c.args));
  }
  const std::string rejected[] = {
      R"({"cmd":"c","key":"k","args":{"a":1}}})",
      R"({"cmd":"c","key":"k","args":{"a":1},"args":[]})",
      R"({"cmd":"c","key":"k","args":{}{}})",
      R"({"cmd":"c","key":"k","args":})",
      "{\"cmd\":\"c\",\"key\":\"k\xff\",\"args\":{}}",
      "{\"cmd\":\"c\n\",\"key\":\"k\",\"args\":{}}",
      std::string(R"({"cmd":"c","key":"k","args":{})") + '\0' + " }",  // the parser ends at a NUL
  };
  for (const auto& body : rejected) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(decode_message(body));
  }
}

// A string value goes to the page as its own text where the engine can carry it so; anything
// else, and a string with a NUL or an ill-formed sequence, as the JSON text the page parses.
// Either way the page gets what the value means.
TEST(ChannelAnswer, StringsGoAsTheirTextOtherValuesAsJson) {
  struct Case {
    Json value;
    bool plain;
    std::string text;
  };
  const Case cases[] = {
      {"0.21.0", true, "0.21.0"},
      {"", true, ""},
      {"quote \" and \\ and é\n", true, "quote \" and \\ and é\n"},
      {std::string("a\0b", 3), false, R"("a\u0000b")"},
      {std::string("bad \xff byte"), false, "\"bad \xEF\xBF\xBD byte\""},
      {nullptr, false, "null"},
      {true, false, "true"},
      {12.5, false, "12.5"},
      {Json::array({"x", 1}), false, R"(["x",1])"},
      {Json{{"k", "v"}}, false, R"({"k":"v"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump(-1, ' ', false, Json::error_handler_t::replace));
    for (bool ok : {true, false}) {
      PageAnswer a = page_answer(ok, c.value);
      EXPECT_EQ(a.ok, ok);
      EXPECT_EQ(a.plain, c.plain);
      EXPECT_EQ(a.text, c.text);
    }
  }
}

// What became of one call: its answer, the thread it arrived on, and whether (and on which
// thread) the channel let go of it.
struct Outcome {
  std::optional<Json> answer;
  std::thread::id thread;
  std::thread::id released_on;
  std::atomic<bool> released{false};
};

struct ReleaseMark {
  explicit ReleaseMark(std::shared_ptr<Outcome> o) : outcome(std::move(o)) {}
  ~ReleaseMark() {
    outcome->released_on = std::this_thread::get_id();
    outcome->released = true;
  }
  std::shared_ptr<Outcome> outcome;
};

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    Context ctx;
    ctx.config.identifier = "com.kelbri.test";
    ctx.config.build.frontend = Url::parse(kService).value();
    ctx.package.name = "KELBRI";
    ctx.package.version = std::string(kelbri::config::kVersion);
    ctx.authority = kelbri::config::build_command_authority();
    auto backend = std::make_unique<FakeBackend>();
    backend_ = backend.get();
    Builder builder;
    builder.manage<app_lib::PendingUpdate>();
    builder.commands(commands());
    auto app = builder.build(std::move(ctx), std::move(backend));
    ASSERT_TRUE(app) << app.error().message;
    app_.emplace(*app);
    main_ = open("main");
  }

  // The program's table the channel is built with.
  virtual CommandTable commands() { return app_lib::commands(); }

  FakeWindow* open(const std::string& label) {
    auto window = WindowBuilder(*app_, label, "/").build();
    EXPECT_TRUE(window) << window.error().message;
    FakeWindow* native = backend_->last_window;
    native->callbacks.on_page(1);
    return native;
  }

  const std::string& key() const { return shell::testing::state_of(*app_).channel->invoke_key(); }

  std::shared_ptr<Outcome> send_body(std::string body, std::string frame = kService, FakeWindow* window = nullptr,
                                     std::uint64_t page = 1) {
    window = window ? window : main_;
    auto outcome = std::make_shared<Outcome>();
    RawCall raw;
    raw.window = raw.webview = window == main_ ? "main" : "second";
    raw.frame_url = std::move(frame);
    raw.main_frame = true;
    raw.body = std::move(body);
    raw.page = page;
    raw.reply = [outcome, mark = std::make_shared<ReleaseMark>(outcome)](PageAnswer a) {
      EXPECT_FALSE(outcome->answer) << "answered twice";
      // [ok, value], the value as the page script reads it.
      outcome->answer = Json::array({a.ok, a.plain ? Json(a.text) : Json::parse(a.text)});
      outcome->thread = std::this_thread::get_id();
    };
    window->callbacks.on_call(std::move(raw));
    return outcome;
  }

  std::shared_ptr<Outcome> send(const std::string& cmd, std::string frame = kService, Json args = Json::object(),
                                FakeWindow* window = nullptr, std::uint64_t page = 1) {
    return send_body(Json{{"cmd", cmd}, {"key", key()}, {"args", std::move(args)}}.dump(), std::move(frame), window,
                     page);
  }

  // Runs the loop (once per test: a stopped fake loop accepts no more work) until `done`.
  void run_until(const std::function<bool()>& done) {
    std::function<void()> poll = [&] {
      if (done()) return backend_->quit();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      backend_->post(poll);
    };
    backend_->run(poll);
  }

  void set_pending(const std::string& version) {
    app_lib::PendingUpdate* slot = app_->state<app_lib::PendingUpdate>();
    slot->update.emplace();
    slot->update->version = version;
  }

  static Json ok(Json value) { return Json::array({true, std::move(value)}); }
  static Json err(const std::string& text) { return Json::array({false, text}); }
  static Json acl(const std::string& name) { return err("Command " + name + " not allowed by ACL"); }
  static Json not_found(const std::string& name) { return err("Command " + name + " not found"); }

  FakeBackend* backend_ = nullptr;
  std::optional<App> app_;
  FakeWindow* main_ = nullptr;
};

TEST_F(Channel, TheServicePageReachesGrantedPluginCommandsAndTheProgramsOwn) {
  struct Case {
    std::string cmd;
    Json answer;
  } cases[] = {
      {"plugin:app|version", ok("0.21.0")},
      {"plugin:app|name", ok("KELBRI")},
      {"plugin:app|identifier", ok("com.kelbri.test")},
      // In the catalogue, not granted; or nowhere at all.
      {"plugin:window|set_size", acl("plugin:window|set_size")},
      {"plugin:log|log", acl("plugin:log|log")},
      {"plugin:Window|close", acl("plugin:Window|close")},
      {"plugin:app|quit_app", acl("plugin:app|quit_app")},
      {"plugin:app|version ", acl("plugin:app|version ")},
      {"plugin:window", acl("plugin:window")},
      {"plugin:", acl("plugin:")},
      // The internal message-channel command passes admission without a grant entry.
      {std::string(kChannelFetchCommand), not_found(std::string(kChannelFetchCommand))},
      // Own commands are compared byte for byte; the text repeats the name as invoked.
      {"Quit_app", not_found("Quit_app")},
      {"quit_app ", not_found("quit_app ")},
      {"quit", not_found("quit")},
      {"QUIT_APP", not_found("QUIT_APP")},
      {"", not_found("")},
      {"get_pending_update\n", not_found("get_pending_update\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto outcome = send(c.cmd);
    EXPECT_EQ(outcome->answer, c.answer);
    EXPECT_TRUE(outcome->released);
  }
  // Granted window commands pass admission and reach the window plugin, whatever it answers.
  for (const char* cmd : {"plugin:window|start_dragging", "plugin:window|is_visible"}) {
    SCOPED_TRACE(cmd);
    auto outcome = send(cmd);
    ASSERT_TRUE(outcome->answer);
    EXPECT_NE(*outcome->answer, acl(cmd));
  }
}

TEST_F(Channel, QuitAppAnswersNullBeforeTheLoopCarriesOutTheExit) {
  auto outcome = send("quit_app", kService, {{"force", true}, {"code", 3}});  // arguments are ignored
  EXPECT_EQ(outcome->answer, ok(nullptr));
  EXPECT_FALSE(shell::testing::state_of(*app_).exiting);
  backend_->run([] {});  // returns once the queued exit has stopped the loop
  EXPECT_TRUE(shell::testing::state_of(*app_).exiting);
  EXPECT_EQ(shell::testing::state_of(*app_).exit_code, 0);
}

TEST_F(Channel, RemotePagesAreRefusedOwnAndPluginCommandsAndNothingRuns) {
  set_pending("0.22.0");
  const char* frames[] = {"https://other.test/", "http://service.test/", "https://service.test:8443/", "about:blank",
                          "null"};
  const char* commands[] = {"quit_app",
                            "get_pending_update",
                            "install_update",
                            "plugin:app|version",
                            "plugin:event|listen",
                            "plugin:window|close",
                            "plugin:updater|check"};
  for (const char* frame : frames)
    for (const char* cmd : commands) {
      SCOPED_TRACE(std::string(frame) + " " + cmd);
      EXPECT_EQ(send(cmd, frame)->answer, acl(cmd));
    }
  // An origin written into the message counts for nothing.
  auto forged = send_body(
      Json{{"cmd", "quit_app"}, {"key", key()}, {"args", Json::object()}, {"origin", kService}, {"url", kService}}
          .dump(),
      "https://other.test/");
  EXPECT_EQ(forged->answer, acl("quit_app"));
  // Each call is judged by its own frame: the service page right after a remote one is local.
  EXPECT_EQ(send("plugin:app|version")->answer, ok("0.21.0"));
  EXPECT_EQ(send("plugin:app|version", "https://other.test/")->answer, acl("plugin:app|version"));
  EXPECT_TRUE(app_->state<app_lib::PendingUpdate>()->update);  // install_update never ran
  EXPECT_TRUE(backend_->post([this] { backend_->quit(); }));
  backend_->run([] {});
  EXPECT_FALSE(shell::testing::state_of(*app_).exiting);  // no exit was queued
}

TEST_F(Channel, PluginCommandsAreGrantedToWindowMainOnly) {
  FakeWindow* second = open("second");
  for (const char* cmd : {"plugin:app|version", "plugin:event|listen", "plugin:window|close"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(send(cmd, kService, Json::object(), second)->answer, acl(cmd));
    EXPECT_NE(send(cmd, kService, Json::object(), main_)->answer, acl(cmd));
  }
}

TEST_F(Channel, CallsWithoutThisRunsKeyOrFromAnOlderDocumentAreDroppedUnanswered) {
  std::string wrong = key();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  std::string upper = key();
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string bodies[] = {
      Json{{"cmd", "quit_app"}, {"key", wrong}}.dump(),
      Json{{"cmd", "quit_app"}, {"key", key().substr(0, 31)}}.dump(),
      Json{{"cmd", "quit_app"}, {"key", key() + "0"}}.dump(),
      Json{{"cmd", "quit_app"}, {"key", ""}}.dump(),
      Json{{"cmd", "plugin:app|version"}, {"key", "__KELBRI_INVOKE_KEY__"}}.dump(),
      Json{{"cmd", "quit_app"}, {"args", {{"key", key()}}}}.dump(),
      "quit_app " + key(),
  };
  if (upper != key()) {
    EXPECT_FALSE(send_body(Json{{"cmd", "quit_app"}, {"key", upper}}.dump())->answer);
  }
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto outcome = send_body(body);
    EXPECT_FALSE(outcome->answer);
    EXPECT_TRUE(outcome->released);  // let go at once: the page's call fails in the web process
  }
  main_->callbacks.on_page(2);
  EXPECT_FALSE(send("plugin:app|version", kService, Json::object(), main_, 1)->answer);
  EXPECT_EQ(send("plugin:app|version", kService, Json::object(), main_, 2)->answer, ok("0.21.0"));

  EXPECT_TRUE(backend_->post([this] { backend_->quit(); }));
  backend_->run([] {});
  EXPECT_FALSE(shell::testing::state_of(*app_).exiting);
}

TEST_F(Channel, AnswersFromWorkersArriveOnTheLoopThreadAndOnlyForTheDocumentThatAsked) {
  set_pending("0.22.0");
  auto stale = send("get_pending_update");
  main_->callbacks.on_page(2);
  auto first = send("get_pending_update", kService, Json::object(), main_, 2);
  auto second = send("get_pending_update", kService, Json::object(), main_, 2);
  run_until([&] { return stale->released && first->released && second->released; });

  EXPECT_FALSE(stale->answer);
  for (const auto& outcome : {first, second}) {
    EXPECT_EQ(outcome->answer, ok("0.22.0"));
    EXPECT_EQ(outcome->thread, std::this_thread::get_id());
  }
}

TEST_F(Channel, AFloodOfCallsIsCappedUntilAnswersDrain) {
  set_pending("0.22.0");
  std::vector<std::shared_ptr<Outcome>> flood;
  for (std::size_t i = 0; i < kMaxCallsInFlight; ++i) flood.push_back(send("get_pending_update"));
  // None is answered before the loop runs, so every one is still in flight.
  EXPECT_EQ(send("plugin:app|version")->answer, err("too many calls in flight"));
  run_until([&] { return std::all_of(flood.begin(), flood.end(), [](auto& o) { return bool(o->released); }); });
  for (const auto& outcome : flood) EXPECT_EQ(outcome->answer, ok("0.22.0"));
  EXPECT_EQ(send("plugin:app|version")->answer, ok("0.21.0"));
}

// Probe commands in the program's table: on every thread, in every form, answering or not.
class ChannelCommands : public Channel {
 protected:
  CommandTable commands() override {
    using T = CommandThread;
    auto ok = [this](const char* name) {
      return [this, name](const Invoke&) -> Result<Json> { return ran(name), Json(name); };
    };
    auto refuse = [this](const char* name) {
      return [this, name](const Invoke&) -> Result<Json> { return ran(name), fail(std::string(name) + " refused"); };
    };
    auto prepared = [this](const char* name, bool check, bool work) {
      return PreparedFn([=, this](const Invoke&) -> Result<WorkerTask> {
        if (!check) return fail(std::string(name) + " refused");
        return WorkerTask([=, this]() -> Result<Json> {
          ran(name);
          if (!work) return fail(std::string(name) + " failed");
          return Json(name);
        });
      });
    };
    // Answered from another thread, after the function has returned.
    auto later = [this](const char* name) {
      return DeferredFn([this, name](const Invoke&, Reply reply) {
        ran(name);
        std::thread([reply, name] { reply.resolve(name); }).detach();
      });
    };
    return {
        {"inline_ok", T::Inline, ok("inline_ok")},
        {"inline_err", T::Inline, refuse("inline_err")},
        {"loop_ok", T::Loop, ok("loop_ok")},
        {"loop_err", T::Loop, refuse("loop_err")},
        {"worker_ok", T::Worker, ok("worker_ok")},
        {"worker_err", T::Worker, refuse("worker_err")},
        {"prepared_ok", T::Worker, prepared("prepared_ok", true, true)},
        {"prepared_refused", T::Worker, prepared("prepared_refused", false, true)},
        {"prepared_err", T::Worker, prepared("prepared_err", true, false)},
        {"deferred_inline", T::Inline, later("deferred_inline")},
        {"deferred_loop", T::Loop, later("deferred_loop")},
        {"deferred_worker", T::Worker, later("deferred_worker")},
        // Bugs: a deferred command that lets its reply go, and tasks that throw.
        {"deferred_drop", T::Inline, DeferredFn([](const Invoke&, Reply) {})},
        {"deferred_hold", T::Inline, DeferredFn([this](const Invoke&, Reply reply) { held_.push_back(reply); })},
        {"worker_throws", T::Worker, [](const Invoke&) -> Result<Json> { throw std::runtime_error("worker failed"); }},
        {"prepared_throws", T::Worker, PreparedFn([](const Invoke&) -> Result<WorkerTask> {
           return WorkerTask([]() -> Result<Json> { throw std::runtime_error("task failed"); });
         })},
    };
  }

  void ran(const char* name) {
    std::lock_guard lock(mutex_);
    threads_[name] = std::this_thread::get_id();
  }
  std::optional<std::thread::id> thread_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(name);
    return it == threads_.end() ? std::nullopt : std::optional(it->second);
  }

  std::mutex mutex_;
  std::map<std::string, std::thread::id> threads_;
  std::vector<Reply> held_;
};

TEST_F(ChannelCommands, EachFormRunsOnItsThreadAndAnswersFromItsResult) {
  enum Where { kLoop, kWorker, kNowhere };
  struct Case {
    const char* cmd;
    Where runs;    // where the function (a prepared command's task) ran
    bool at_once;  // answered before the loop runs
    Json answer;
  } cases[] = {
      {"inline_ok", kLoop, true, ok("inline_ok")},
      {"inline_err", kLoop, true, err("inline_err refused")},
      {"loop_ok", kLoop, true, ok("loop_ok")},  // the call arrives on the loop thread
      {"loop_err", kLoop, true, err("loop_err refused")},
      {"worker_ok", kWorker, false, ok("worker_ok")},
      {"worker_err", kWorker, false, err("worker_err refused")},
      {"prepared_ok", kWorker, false, ok("prepared_ok")},
      {"prepared_refused", kNowhere, true, err("prepared_refused refused")},
      {"prepared_err", kWorker, false, err("prepared_err failed")},
      {"deferred_inline", kLoop, false, ok("deferred_inline")},
      {"deferred_loop", kLoop, false, ok("deferred_loop")},
      {"deferred_worker", kWorker, false, ok("deferred_worker")},
      {"unknown", kNowhere, true, not_found("unknown")},
  };
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    outcomes.push_back(send(c.cmd));
    if (c.at_once) {
      EXPECT_EQ(outcomes.back()->answer, c.answer);
    }
  }
  run_until([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return bool(o->released); }); });
  const auto loop = std::this_thread::get_id();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(outcomes[i]->answer, c.answer);
    EXPECT_EQ(outcomes[i]->thread, loop);       // answers are written on the loop thread
    EXPECT_EQ(outcomes[i]->released_on, loop);  // and the backend's reply is let go there
    auto ran = thread_of(c.cmd);
    EXPECT_EQ(ran.has_value(), c.runs != kNowhere);
    if (ran) {
      EXPECT_EQ(*ran == loop, c.runs == kLoop);
    }
  }
}

TEST_F(ChannelCommands, ACallLetGoUnansweredIsRejectedAndFreesItsSlot) {
  EXPECT_EQ(send("deferred_drop")->answer, err("command deferred_drop ended without an answer"));
  // Up to the cap, held calls stay in flight; each rejects when its reply is let go.
  std::vector<std::shared_ptr<Outcome>> flood;
  for (std::size_t i = 0; i < kMaxCallsInFlight; ++i) flood.push_back(send("deferred_hold"));
  EXPECT_EQ(send("inline_ok")->answer, err("too many calls in flight"));
  EXPECT_FALSE(flood.front()->answer);
  held_.back().resolve(true);  // answered once: letting it go later changes nothing
  EXPECT_EQ(flood.back()->answer, ok(true));
  held_.clear();
  for (std::size_t i = 0; i + 1 < flood.size(); ++i) {
    ASSERT_EQ(flood[i]->answer, err("command deferred_hold ended without an answer")) << i;
    ASSERT_TRUE(flood[i]->released) << i;
  }
  EXPECT_EQ(send("inline_ok")->answer, ok("inline_ok"));
}

TEST_F(ChannelCommands, AThrowingTaskRejectsItsCallAndFreesItsSlot) {
  // Held calls take all but the slots of the throwing ones.
  constexpr std::size_t kThrowing = 8;
  for (std::size_t i = 0; i < kMaxCallsInFlight - kThrowing; ++i) send("deferred_hold");
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (std::size_t i = 0; i < kThrowing; ++i) outcomes.push_back(send(i % 2 ? "worker_throws" : "prepared_throws"));
  EXPECT_EQ(send("inline_ok")->answer, err("too many calls in flight"));
  run_until([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return bool(o->released); }); });
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    ASSERT_EQ(outcomes[i]->answer,
              err(std::string("command ") + (i % 2 ? "worker_throws" : "prepared_throws") + " ended without an answer"))
        << i;
  EXPECT_EQ(send("inline_ok")->answer, ok("inline_ok"));  // their slots were freed
}

}  // namespace
}  // namespace shell
