// The window-state plugin: its file, the restore on window creation, keeping entries current,
// the save at exit and its page commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/core/app.hpp"
#include "shell/plugins/window-state/plugin.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/plugin_call.hpp"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::FakeWindow;

// kEntry is one saved window as a JSON object. kParsed is the same entry with its fields in the
// order width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen, which is
// also the order of the ten-value array form.
constexpr const char* kEntry = R"({"width": 1000, "height": 700, "x": 100, "y": 200, "prev_x": 90, "prev_y": 190,
  "maximized": false, "visible": true, "decorated": false, "fullscreen": false})";
const WindowEntry kParsed{1000, 700, 100, 200, 90, 190, false, true, false, false};

// nullopt means the whole file is refused. Width is unsigned 32-bit. x is signed 32-bit, so
// INT32_MIN is taken but 2147483648 is not. Booleans must be JSON booleans. An entry equal to the
// defaults (zero size, visible, decorated) is dropped.
TEST(WindowStateFile, Reading) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<WindowStates> expected;
  };
  const Case cases[] = {
      {"object", std::string(R"({"main": )") + kEntry + "}", WindowStates{{"main", kParsed}}},
      {"array of the ten values", R"({"main": [1000, 700, 100, 200, 90, 190, false, true, false, false]})",
       WindowStates{{"main", kParsed}}},
      {"negative positions", R"({"w": [1, 2, -3, -4, -2147483648, 0, true, false, true, true]})",
       WindowStates{{"w", {1, 2, -3, -4, INT32_MIN, 0, true, false, true, true}}}},
      {"extra members are ignored",
       R"({"main": {"width": 1000, "height": 700, "x": 100, "y": 200, "prev_x": 90, "prev_y": 190, "maximized": false,
          "visible": true, "decorated": false, "fullscreen": false, "zoom": 2}})",
       WindowStates{{"main", kParsed}}},
      {"an all-default entry counts as none",
       std::string(R"({"main": )") + kEntry +
           R"(, "other": {"width": 0, "height": 0, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false,
              "visible": true, "decorated": true, "fullscreen": false}})",
       WindowStates{{"main", kParsed}}},
      {"empty object", "{}", WindowStates{}},
      {"lacks a member",
       R"({"main": {"width": 1000, "height": 700, "x": 100, "y": 200, "prev_x": 90, "prev_y": 190, "maximized": false,
          "visible": true, "decorated": false}})",
       std::nullopt},
      {"one bad entry spoils the file", std::string(R"({"main": )") + kEntry + R"(, "b": [1, 2, 3]})", std::nullopt},
      {"array of nine", R"({"main": [1000, 700, 100, 200, 90, 190, false, true, false]})", std::nullopt},
      {"array of eleven", R"({"main": [1000, 700, 100, 200, 90, 190, false, true, false, false, 1]})", std::nullopt},
      {"negative width", R"({"main": [-1, 700, 100, 200, 90, 190, false, true, false, false]})", std::nullopt},
      {"fractional width", R"({"main": [1000.5, 700, 100, 200, 90, 190, false, true, false, false]})", std::nullopt},
      {"width beyond 32 bits", R"({"main": [4294967296, 700, 100, 200, 90, 190, false, true, false, false]})",
       std::nullopt},
      {"x beyond 32 bits", R"({"main": [1, 1, 2147483648, 0, 0, 0, false, true, false, false]})", std::nullopt},
      {"boolean as number", R"({"main": [1, 1, 0, 0, 0, 0, 0, true, false, false]})", std::nullopt},
      {"entry of another type", R"({"main": "big"})", std::nullopt},
      {"not an object", "[1, 2]", std::nullopt},
      {"not JSON", "{\"main\": {", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // Comparing optionals means both a wrongly read file and a wrongly refused one fail.
  for (const auto& c : cases) EXPECT_EQ(parse_window_states(c.text), c.expected) << c.name;
}

// Windows are written in label order, "b" before "main", indented by two spaces, with members in
// the fixed order. Parsing the output gives the same states back, and an empty map is written as
// "{}".
TEST(WindowStateFile, WritingIsPrettyWithTheMembersInOrder) {
  WindowStates states{{"main", kParsed}, {"b", {1, 2, -3, -4, 5, 6, true, false, true, true}}};
  EXPECT_EQ(format_window_states(states), R"({
  "b": {
    "width": 1,
    "height": 2,
    "x": -3,
    "y": -4,
    "prev_x": 5,
    "prev_y": 6,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": true
  },
  "main": {
    "width": 1000,
    "height": 700,
    "x": 100,
    "y": 200,
    "prev_x": 90,
    "prev_y": 190,
    "maximized": false,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  }
})");
  EXPECT_EQ(parse_window_states(format_window_states(states)), states);
  EXPECT_EQ(format_window_states({}), "{}");
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An application with the plugin on the fake backend, its settings folder in a fresh temp dir.
class WindowStatePlugin : public ::testing::Test {
 protected:
  // Each test gets a new temporary folder as the roaming folder. The state file lies in a folder
  // named after the application identifier, so start must use that same identifier.
  void SetUp() override {
    char dir[] = "/tmp/kelbri-window-state-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    roaming_ = dir;
    file_ = roaming_ / "com.kelbri.test" / ".window-state.json";
  }
  void TearDown() override { fs::remove_all(roaming_); }

  // Creates the application folder first, as a fresh temp dir lacks it.
  void write_state(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }

  // By default there is one 1920 x 1080 monitor at the origin. The fake places new windows at
  // 10,20, which is the position expected wherever no saved one is applied. backend_ keeps a raw
  // pointer to the backend, which the app owns.
  App start(std::vector<Monitor> monitors = {{"one", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1}}) {
    auto backend = std::make_unique<FakeBackend>();
    backend->roaming = roaming_;
    backend->monitors = std::move(monitors);
    backend->initial_position = {10, 20};
    backend_ = backend.get();
    Builder builder;
    builder.plugin(window_state());
    Context ctx;
    ctx.config.identifier = "com.kelbri.test";
    ctx.config.build.frontend = Url::parse("https://service.test/").value();
    auto app = builder.build(std::move(ctx), std::move(backend));
    EXPECT_TRUE(app);
    return *app;
  }

  // The main window as the program builds it: frameless, 1280 x 800.
  FakeWindow& open(const App& app) {
    auto built = WindowBuilder(app, "main", "/").title("KELBRI").inner_size(1280, 800).decorations(false).build();
    EXPECT_TRUE(built);
    // last_window is the fake window created most recently, here the one just built.
    return *backend_->last_window;
  }

  // Runs the loop until the exit request is carried out.
  void exit(const App& app) {
    // exit(0) is requested from inside the loop, so the plugin's save at exit runs before run
    // returns.
    backend_->run([&] { app.exit(0); });
  }

  // nullopt when the file is missing or refused.
  std::optional<WindowStates> saved() { return parse_window_states(read_text(file_)); }

  // Calls one of the plugin's commands; the answer as {ok, value}.
  std::pair<bool, Json> call(const App& app, const std::string& command, Json args = Json::object()) {
    auto answered = testing::call_plugin(app, "window-state", command, std::move(args));
    EXPECT_TRUE(answered.handled) << command;
    // ok is unset when the command was handled but gave no answer. That case is returned as a
    // failure with the text "unanswered".
    if (!answered.ok) return {false, "unanswered"};
    return {*answered.ok, answered.value};
  }

  fs::path roaming_, file_;
  FakeBackend* backend_ = nullptr;
};

// With nothing saved, the plugin changes nothing before show and focus. The exit writes the built
// size 1280 x 800 at the fake's 10,20, with prev 0,0. The file text equals the formatter's output,
// so it is written in pretty form.
TEST_F(WindowStatePlugin, WithoutAFileTheWindowIsShownAndFocusedAndItsStateSavedAtExit) {
  App app = start();
  FakeWindow& w = open(app);
  EXPECT_EQ(w.ops, (std::vector<std::string>{"show", "focus"}));
  exit(app);
  EXPECT_EQ(saved(), (WindowStates{{"main", {1280, 800, 10, 20, 0, 0, false, true, false, false}}}));
  EXPECT_EQ(read_text(file_), format_window_states(*saved()));
}

TEST_F(WindowStatePlugin, ASavedEntryIsRestoredInOrder) {
  write_state(std::string(R"({"main": )") + kEntry + "}");
  App app = start();
  FakeWindow& w = open(app);
  // The restore order is decorations, position, size, then fullscreen; show and focus come last.
  EXPECT_EQ(w.ops, (std::vector<std::string>{"decorations:off", "position:100,200", "size:1000x700", "fullscreen:off",
                                             "show", "focus"}));
}

// A maximised entry goes to prev_x, prev_y (300,150), not to x, y (0,0). It takes its saved size,
// and only then is it maximised.
TEST_F(WindowStatePlugin, AMaximisedEntryGoesToItsPreviousPositionThenMaximises) {
  write_state(R"({"main": [1000, 700, 0, 0, 300, 150, true, true, false, false]})");
  App app = start();
  FakeWindow& w = open(app);
  EXPECT_EQ(w.ops, (std::vector<std::string>{"decorations:off", "position:300,150", "size:1000x700", "maximize",
                                             "fullscreen:off", "show", "focus"}));
}

// The rectangle spans x 1920 to 2920 and starts exactly where the only monitor, 0 to 1920, ends,
// so it touches none. The position is skipped, while size and fullscreen are still applied.
TEST_F(WindowStatePlugin, ARectangleOnNoMonitorKeepsTheDefaultPosition) {
  // Saved on a second monitor that is gone now; the rectangle starts just right of the first one.
  write_state(R"({"main": [1000, 700, 1920, 100, 1920, 100, false, true, false, true]})");
  App app = start();
  FakeWindow& w = open(app);
  EXPECT_EQ(w.ops, (std::vector<std::string>{"decorations:off", "size:1000x700", "fullscreen:on", "show", "focus"}));
  EXPECT_EQ(w.position, (PhysicalPosition{10, 20}));
}

TEST_F(WindowStatePlugin, AnyMonitorTheRectangleTouchesWillDo) {
  write_state(R"({"main": [1000, 700, 1900, -650, 0, 0, false, true, false, false]})");
  // The rectangle 1900..2900 by -650..50 overlaps the left monitor by 20 x 50. It also overlaps
  // the upper one, which spans x 1920..4480 and y -1080..360. So the saved position is applied.
  App app = start({{"left", {0, 0}, {1920, 1080}, {}, {}, 1}, {"top", {1920, -1080}, {2560, 1440}, {}, {}, 1}});
  EXPECT_EQ(open(app).position, (PhysicalPosition{1900, -650}));
}

TEST_F(WindowStatePlugin, AHiddenEntryIsNeitherShownNorFocused) {
  write_state(R"({"main": [1000, 700, 100, 200, 100, 200, false, false, false, false]})");
  App app = start();
  FakeWindow& w = open(app);
  // The plugin neither shows nor focuses it; the builder shows it afterwards, as it was asked to.
  EXPECT_EQ(w.ops, (std::vector<std::string>{"decorations:off", "position:100,200", "size:1000x700", "fullscreen:off",
                                             "show", "focus"}));
  // So it is visible all the same, and so it is saved.
  exit(app);
  // saved() is dereferenced directly, since the exit must have written a valid file.
  EXPECT_TRUE(saved()->at("main").visible);
}

TEST_F(WindowStatePlugin, AFileThatIsNotValidIsIgnoredAndOverwritten) {
  // An entry lacking members spoils the whole file. The window gets no restore, and the exit
  // overwrites the file with the built width.
  write_state(R"({"main": {"width": 1000}})");
  App app = start();
  FakeWindow& w = open(app);
  EXPECT_EQ(w.ops, (std::vector<std::string>{"show", "focus"}));
  exit(app);
  EXPECT_EQ(saved()->at("main").width, 1280u);
}

// Window events update the stored entry without saving. entry() saves with no flags, writing the
// entry as last recorded, then reads it back.
TEST_F(WindowStatePlugin, EventsKeepTheEntryCurrent) {
  App app = start();
  FakeWindow& w = open(app);
  auto resized = [&](unsigned width, unsigned height) {
    WindowEvent e{WindowEvent::Kind::Resized};
    e.width = width, e.height = height;
    w.raise(e);
  };
  auto moved = [&](int x, int y) {
    WindowEvent e{WindowEvent::Kind::Moved};
    e.x = x, e.y = y;
    w.raise(e);
  };
  auto entry = [&] {
    call(app, "save_window_state", {{"flags", 0}});  // writes the entries as they are
    return saved()->at("main");
  };

  resized(1100, 900);
  moved(50, 60);
  // The move to 50,60 pushes the old 10,20 into prev_x, prev_y.
  EXPECT_EQ(entry(), (WindowEntry{1100, 900, 50, 60, 10, 20, false, true, false, false}));

  // Maximised: the move is kept (the old position goes to prev), the resize is not.
  w.maximized = true;
  moved(0, 0);
  resized(1920, 1040);
  // maximized stays false although the window is maximised, since a save with flags 0 takes
  // nothing from the window.
  EXPECT_EQ(entry(), (WindowEntry{1100, 900, 0, 0, 50, 60, false, true, false, false}));

  // Minimised: neither.
  w.maximized = false, w.minimized = true;
  moved(-32000, -32000);
  resized(0, 0);
  // The minimised window's move and its zero size both leave the entry unchanged.
  EXPECT_EQ(entry(), (WindowEntry{1100, 900, 0, 0, 50, 60, false, true, false, false}));

  // A close request refreshes from the live window.
  w.minimized = false, w.visible = false, w.inner = {1200, 850}, w.position = {5, 6};
  WindowEvent close{WindowEvent::Kind::CloseRequested};
  w.raise(close);
  // The close takes size, position and visibility from the window, but prev_x, prev_y stay at
  // 50,60.
  EXPECT_EQ(entry(), (WindowEntry{1200, 850, 5, 6, 50, 60, false, false, false, false}));
}

// An entry for a window that is not open ("gone") is written back unchanged.
TEST_F(WindowStatePlugin, TheExitRefreshesLiveWindowsAndKeepsOtherEntries) {
  write_state(R"({"gone": [640, 480, 1, 2, 3, 4, false, true, true, false],
                  "main": [1000, 700, 100, 200, 90, 190, false, true, false, false]})");
  App app = start();
  FakeWindow& w = open(app);
  // Maximised and hidden: size and position stay as saved, the flags follow the window.
  w.maximized = true, w.visible = false, w.inner = {1920, 1040}, w.position = {0, 0};
  exit(app);
  // main keeps 1000 x 700 at 100,200, while maximized and visible follow the live window.
  EXPECT_EQ(saved(), (WindowStates{{"gone", {640, 480, 1, 2, 3, 4, false, true, true, false}},
                                   {"main", {1000, 700, 100, 200, 90, 190, true, false, false, false}}}));
}

// The saved size is the inner one: the outer size would be 1296 x 816 here. With a zero width the
// exit keeps the whole stored size, so height 800 stays even though 600 is not zero.
TEST_F(WindowStatePlugin, TheSizeIsTheInnerOneAndAZeroSizeIsNotSaved) {
  App app = start();
  FakeWindow& w = open(app);
  w.decorated = true, w.border = 8;  // a system frame: outer 1296 x 816
  exit(app);
  EXPECT_EQ(saved()->at("main").width, 1280u);
  EXPECT_EQ(saved()->at("main").height, 800u);

  App again = start();
  FakeWindow& w2 = open(again);
  w2.inner = {0, 600};
  exit(again);
  EXPECT_EQ(saved()->at("main").width, 1280u);
  EXPECT_EQ(saved()->at("main").height, 800u);
}

TEST_F(WindowStatePlugin, WritingCreatesTheFolderAndFailuresAreIgnored) {
  App app = start();
  open(app);
  exit(app);
  // The first save creates the application folder.
  EXPECT_TRUE(fs::exists(file_));

  // The application's folder is a file now: nothing can be written, and exit goes on.
  fs::remove_all(file_.parent_path());
  // A regular file now stands where the folder must go, so neither the folder nor the state file
  // can be created.
  std::ofstream(file_.parent_path()) << "x";
  App again = start();
  open(again);
  exit(again);
  // The file is untouched, and exit still returned normally.
  EXPECT_EQ(read_text(file_.parent_path()), "x");
  auto failed = call(again, "save_window_state");
  // The page command reports the same write failure that the exit passes over in silence.
  EXPECT_FALSE(failed.first);
}

TEST_F(WindowStatePlugin, PageCommands) {
  App app = start();
  FakeWindow& w = open(app);
  // The answer is the file name alone, without its folder.
  EXPECT_EQ(call(app, "filename"), std::make_pair(true, Json(".window-state.json")));

  // Saving with only the size flag leaves the other members as they were recorded.
  w.inner = {1111, 777}, w.position = {300, 400};
  EXPECT_EQ(call(app, "save_window_state", {{"flags", kSize}}), std::make_pair(true, Json(nullptr)));
  // Only width and height come from the live window. The position stays the recorded 10,20, not
  // the live 300,400.
  EXPECT_EQ(saved()->at("main"), (WindowEntry{1111, 777, 10, 20, 0, 0, false, true, false, false}));

  // Restoring only the position.
  w.ops.clear();
  w.position = {0, 0};
  EXPECT_EQ(call(app, "restore_state", {{"label", "main"}, {"flags", kPosition}}), std::make_pair(true, Json(nullptr)));
  // With only the position flag, the restore issues a single op, back to the recorded 10,20.
  EXPECT_EQ(w.ops, (std::vector<std::string>{"position:10,20"}));

  EXPECT_EQ(call(app, "restore_state", {{"label", "nope"}}), std::make_pair(false, Json("window not found: nope")));
  EXPECT_EQ(call(app, "restore_state"),
            std::make_pair(false, Json("invalid args for command restore_state: expected a text `label`")));
  // flags must fit in six bits (0 to 63). The value 64 and a text value get the same message.
  const Json flags = "invalid args for command save_window_state: `flags` must be a number from 0 to 63";
  EXPECT_EQ(call(app, "save_window_state", {{"flags", "all"}}), std::make_pair(false, flags));
  EXPECT_EQ(call(app, "save_window_state", {{"flags", 64}}), std::make_pair(false, flags));

  // An unknown command is not handled at all, rather than answered with an error.
  EXPECT_FALSE(testing::call_plugin(app, "window-state", "forget").handled);
}

}  // namespace
}  // namespace shell::plugins
