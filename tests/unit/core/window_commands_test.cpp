// The shell's window commands as the page invokes them ("plugin:window|...").
#include <gtest/gtest.h>

#include <thread>

#include "shell/core/app.hpp"
#include "shell/core/channel.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

namespace shell {
namespace {

using testing::FakeBackend;
using testing::FakeWindow;

// Each test gets an app on a FakeBackend with two monitors and one undecorated 1280x800 window
// "main". Window events are recorded, and prevent_close_ decides whether a close request is
// vetoed.
class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<FakeBackend>();
    backend_ = backend.get();
    // Each monitor lists its name, position, size, work-area position, work-area size and scale.
    // The second has an empty name, which the page receives as null, and it sits at y -200, so
    // negative coordinates are covered.
    backend->monitors = {{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1},
                         {"", {1920, -200}, {2560, 1440}, {1920, -200}, {2560, 1400}, 2}};
    // This becomes the window's outer position, (100, 50), as the Queries test reads it back.
    backend->initial_position = {100, 50};
    Builder builder;
    // Registered on the builder before build, so the handler sees events of every window; the veto
    // depends on prevent_close_ at the moment the event arrives.
    builder.on_window_event([this](const Window&, WindowEvent& event) {
      events_.push_back(event.kind);
      if (event.kind == WindowEvent::Kind::CloseRequested && prevent_close_) event.prevent_close();
    });
    Context ctx;
    ctx.config.identifier = "com.kelbri.test";
    ctx.config.build.frontend = Url::parse("https://service.test/").value();
    auto app = builder.build(std::move(ctx), std::move(backend));
    // On failure, ASSERT ends SetUp and app_ stays empty.
    ASSERT_TRUE(app);
    app_ = *app;
    ASSERT_TRUE(WindowBuilder(*app_, "main", "/").title("KELBRI").inner_size(1280, 800).decorations(false).build());
    // The fake behind the window just built, which the tests inspect and modify directly.
    main_ = backend_->last_window;
  }

  // {handled, ok, value}; `answered` false when no answer came (yet).
  struct Reply {
    // True when a command with the full name exists.
    bool handled = false;
    // True once the answer callback has run; a call queued for the loop leaves this false at
    // first.
    bool answered = false;
    bool ok = false;
    Json value;
  };
  // Looks the command up by its full name, "plugin:<area>|<command>". An unknown name returns at
  // once with handled false and nothing run. The callback writes into the shared reply, so an
  // answer that comes later is still seen by whoever holds the pointer.
  std::shared_ptr<Reply> send(const std::string& command, Json args = Json::object(),
                              std::string_view area = "window") {
    auto reply = std::make_shared<Reply>();
    const std::string name = "plugin:" + std::string(area) + "|" + command;
    const Command* found = find_command(*app_, name);
    reply->handled = found != nullptr;
    if (!found) return reply;
    auto answer = std::make_shared<Answer>(name, [reply](bool ok, Json value) {
      reply->answered = true;
      reply->ok = ok;
      reply->value = std::move(value);
    });
    run_command(*found, Invoke(*app_, name, std::move(args), "main", "main", true, "https://service.test/"),
                shell::Reply(answer));
    return reply;
  }
  // Returns a copy, so an answer that comes later is not seen; it suits only commands that answer
  // at once.
  Reply call(const std::string& command, Json args = Json::object()) { return *send(command, std::move(args)); }
  // Expects handled, answered and ok together, but returns the value even when one of them is
  // false.
  Json value(const std::string& command, Json args = Json::object()) {
    Reply r = call(command, std::move(args));
    EXPECT_TRUE(r.handled && r.answered && r.ok) << command << ": " << r.value.dump();
    return r.value;
  }

  FakeBackend* backend_ = nullptr;
  std::optional<App> app_;
  FakeWindow* main_ = nullptr;
  std::vector<WindowEvent::Kind> events_;
  bool prevent_close_ = false;
};

TEST_F(WindowCommands, Queries) {
  // Decorated with a border of 4: the outer size is 1288x808 (inner plus 4 on each side), and the
  // inner position is the outer (100, 50) plus 4, giving (104, 54).
  main_->decorated = true, main_->border = 4;
  // A negative x shows that the cursor position is passed on unchanged.
  main_->cursor = {-5, 7};
  const Json left = {{"name", "left"},
                     {"position", {{"x", 0}, {"y", 0}}},
                     {"size", {{"width", 1920}, {"height", 1080}}},
                     {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
                     {"scaleFactor", 1.0}};
  const Json right = {
      {"name", nullptr},
      {"position", {{"x", 1920}, {"y", -200}}},
      {"size", {{"width", 2560}, {"height", 1440}}},
      {"workArea", {{"position", {{"x", 1920}, {"y", -200}}}, {"size", {{"width", 2560}, {"height", 1400}}}}},
      {"scaleFactor", 2.0}};
  // Both primary and current monitor answer "left" here.
  const std::pair<const char*, Json> cases[] = {
      {"inner_size", {{"width", 1280}, {"height", 800}}},
      {"outer_size", {{"width", 1288}, {"height", 808}}},
      {"inner_position", {{"x", 104}, {"y", 54}}},
      {"outer_position", {{"x", 100}, {"y", 50}}},
      {"scale_factor", 1.0},
      {"title", "KELBRI"},
      {"theme", "light"},
      {"cursor_position", {{"x", -5}, {"y", 7}}},
      {"is_visible", true},
      {"is_focused", true},
      {"is_decorated", true},
      {"is_maximized", false},
      {"is_minimized", false},
      {"is_fullscreen", false},
      {"is_resizable", true},
      {"is_maximizable", true},
      {"is_minimizable", true},
      {"is_closable", true},
      {"is_enabled", true},
      {"is_always_on_top", false},
      {"activity_name", nullptr},
      {"scene_identifier", nullptr},
      {"get_all_windows", Json::array({"main"})},
      {"available_monitors", Json::array({left, right})},
      {"primary_monitor", left},
      {"current_monitor", left},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(value(command), expected) << command;

  // The top-left corner of "right" counts as inside it, and (1919.5, 1079) lies inside "left". (0,
  // 1080) is just below left's bottom edge and left of right's x of 1920, so it answers null.
  // Coordinates given as text are refused.
  EXPECT_EQ(value("monitor_from_point", {{"x", 1920}, {"y", -200}}), right);
  EXPECT_EQ(value("monitor_from_point", {{"x", 1919.5}, {"y", 1079}}), left);
  EXPECT_EQ(value("monitor_from_point", {{"x", 0}, {"y", 1080}}), nullptr);
  EXPECT_FALSE(call("monitor_from_point", {{"x", "0"}, {"y", 0}}).ok);
  // With the window's screens cleared there are no monitors at all: the primary is null and the
  // list is empty.
  main_->screens.clear();
  EXPECT_EQ(value("primary_monitor"), nullptr);
  EXPECT_EQ(value("available_monitors"), Json::array());
}

// Each row is a command and the single op it must leave on the fake. toggle_maximize alternates:
// after maximize it unmaximizes, then maximizes again, and internal_toggle_maximize then
// unmaximizes.
TEST_F(WindowCommands, Operations) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"hide", {"hide"}},
      {"show", {"show"}},
      {"set_focus", {"focus"}},
      {"maximize", {"maximize"}},
      {"toggle_maximize", {"unmaximize"}},
      {"toggle_maximize", {"maximize"}},
      {"internal_toggle_maximize", {"unmaximize"}},
      {"unmaximize", {"unmaximize"}},
      {"minimize", {"minimize"}},
      {"start_dragging", {"drag"}},
  };
  for (const auto& [command, ops] : cases) {
    main_->ops.clear();
    EXPECT_EQ(value(command), nullptr) << command;
    EXPECT_EQ(main_->ops, ops) << command;
  }
  // Hidden and then shown: visibility follows, and a minimised window stays minimised.
  value("hide");
  // Visibility follows hide and show, while the minimize from the table above still holds
  // afterwards.
  EXPECT_EQ(value("is_visible"), false);
  value("show");
  EXPECT_EQ(value("is_visible"), true);
  EXPECT_EQ(value("is_minimized"), true);

  // Only a window that may be resized and maximised toggles from its title bar.
  main_->ops.clear();
  main_->resizable = false;
  value("internal_toggle_maximize");
  main_->resizable = true, main_->maximizable = false;
  value("internal_toggle_maximize");
  EXPECT_TRUE(main_->ops.empty());
}

// close only raises CloseRequested. With the veto the window stays; without it, the last event is
// Destroyed and the window is gone from the app and from get_all_windows.
TEST_F(WindowCommands, CloseIsACloseRequest) {
  prevent_close_ = true;
  EXPECT_EQ(value("close"), nullptr);
  EXPECT_EQ(events_, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::CloseRequested}));
  EXPECT_TRUE(app_->get_window("main"));

  prevent_close_ = false;
  EXPECT_EQ(value("close"), nullptr);
  EXPECT_EQ(events_.back(), WindowEvent::Kind::Destroyed);
  EXPECT_FALSE(app_->get_window("main"));
  EXPECT_EQ(value("get_all_windows"), Json::array());
}

TEST_F(WindowCommands, TheWindowIsTheCallersUnlessALabelNamesAnother) {
  ASSERT_TRUE(WindowBuilder(*app_, "second", "/").title("Second").build());
  // "label" picks another window, while a null label falls back to the caller, "main".
  EXPECT_EQ(value("title", {{"label", "second"}}), "Second");
  EXPECT_EQ(value("title", {{"label", nullptr}}), "KELBRI");
  EXPECT_EQ(value("get_all_windows"), Json::array({"main", "second"}));

  // A label that names no window is handled but refused, and the error names the label.
  Reply missing = call("title", {{"label", "third"}});
  EXPECT_TRUE(missing.handled);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "window not found: third");
  EXPECT_FALSE(call("title", {{"label", 3}}).ok);
}

TEST_F(WindowCommands, CommandsNotServedAreNotFound) {
  // Names that are not registered, including a case variant and one with a trailing space, are not
  // found and get no answer.
  for (const char* command :
       {"set_title", "set_size", "center", "create", "destroy", "unminimize", "Title", "title "}) {
    Reply r = call(command);
    EXPECT_FALSE(r.handled) << command;
    EXPECT_FALSE(r.answered) << command;
  }
}

TEST_F(WindowCommands, FromAnotherThreadTheCallRunsOnTheLoop) {
  std::shared_ptr<Reply> reply;
  // From another thread, send returns before any answer: the command is queued.
  std::thread([&] { reply = send("inner_size"); }).join();
  EXPECT_TRUE(reply->handled);
  EXPECT_FALSE(reply->answered);  // queued for the loop
  // The reply is read only after run returns; the queued call answered by then, and the shared
  // reply shows it.
  backend_->run([&] { app_->exit(0); });
  EXPECT_TRUE(reply->answered);
  EXPECT_EQ(reply->value, (Json{{"width", 1280}, {"height", 800}}));
}

// The refusals of arguments of the shell's command areas, each naming the command.
TEST_F(WindowCommands, RefusedArgumentsNameTheCommand) {
  // Unlike the starts_with checks elsewhere, each refusal here must match the whole text.
  struct Case {
    const char* area;
    const char* command;
    Json args;
    const char* refusal;
  } cases[] = {
      {"event", "listen", {{"event", "e"}}, "invalid args for command listen: expected `event` and `handler`"},
      {"event",
       "listen",
       {{"event", "e"}, {"handler", -1}},
       "invalid args for command listen: expected `event` and `handler`"},
      {"event", "unlisten", {{"eventId", "1"}}, "invalid args for command unlisten: expected `eventId`"},
      {"event", "emit", {{"payload", 1}}, "invalid args for command emit: expected `event`"},
      {"event", "emit_to", {{"event", "e"}}, "invalid args for command emit_to: expected `target`"},
      {"event", "emit_to", {{"target", "main"}}, "invalid args for command emit_to: expected `event`"},
      {"resources", "close", {{"rid", "1"}}, "invalid args for command close: expected `rid`"},
      {"resources", "close", {{"rid", std::uint64_t(1) << 32}}, "resource id 4294967296 is invalid"},
      {"window",
       "monitor_from_point",
       {{"x", 1}},
       "invalid args for command monitor_from_point: expected numbers `x` and `y`"},
      {"window", "title", {{"label", 3}}, "invalid args for command title: `label` must be a text"},
      {"image",
       "from_bytes",
       {{"bytes", {1, 256}}},
       "invalid args for command from_bytes: expected `bytes`, a list of bytes"},
      {"image", "from_path", Json::object(), "invalid args for command from_path: expected `path`"},
      {"image", "rgba", {{"rid", -1}}, "invalid args for command rgba: expected `rid`"},
      {"path", "resolve_directory", Json::object(), "invalid args for command resolve_directory: expected `directory`"},
      {"path", "extname", {{"path", 1}}, "invalid args for command extname: expected `path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.area) + "|" + c.command + " " + c.args.dump());
    // Each case goes through send with its own area rather than the default "window".
    auto r = send(c.command, c.args, c.area);
    EXPECT_TRUE(r->handled && r->answered);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value, c.refusal);
  }
}

// The webview fills its window: its position is (0, 0) and its size is the window's inner size of
// 1280x800. An unknown label is refused, and toggling devtools records "devtools" on the window.
TEST_F(WindowCommands, TheWebViewFillsItsWindow) {
  EXPECT_EQ(send("get_all_webviews", {}, "webview")->value, Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  EXPECT_EQ(send("webview_position", {}, "webview")->value, Json::parse(R"({"x":0,"y":0})"));
  EXPECT_EQ(send("webview_size", {}, "webview")->value, Json::parse(R"({"width":1280,"height":800})"));
  auto other = send("webview_size", {{"label", "other"}}, "webview");
  EXPECT_FALSE(other->ok);
  EXPECT_EQ(other->value, "webview not found: other");
  EXPECT_EQ(send("internal_toggle_devtools", {}, "webview")->value, nullptr);
  EXPECT_EQ(main_->ops.back(), "devtools");
}

}  // namespace
}  // namespace shell
