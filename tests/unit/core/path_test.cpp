// The page's path commands.
#include <gtest/gtest.h>

#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/plugin_call.hpp"

namespace shell {
namespace {

// Runs one path command and returns its answer: [ok, value], or "not handled".
Json run(const std::string& command, Json args) {
  // A function-local static, built on the first call and shared by every later call, so all cases
  // run against one app whose identifier, com.kelbri.test, appears in the expected appConfig path.
  static auto app = [] {
    Context ctx;
    ctx.config.identifier = "com.kelbri.test";
    ctx.config.build.frontend = Url::parse("https://service.test/").value();
    return Builder().build(std::move(ctx), std::make_unique<testing::FakeBackend>()).value();
  }();
  // The area is always "path". The answer carries `ok` and `value` only when some command took the
  // name; `handled` says whether one did.
  auto answered = testing::call_plugin(app, "path", command, std::move(args));
  // The plain text "not handled" lets a table row compare an unserved command against a string
  // instead of an [ok, value] pair, as the "sep" row does.
  if (!answered.handled) return "not handled";
  // `ok` is read only after the handled check.
  return Json::array({*answered.ok, std::move(answered.value)});
}

// Each row expects [true, result], [false, error text] or "not handled". For example, extname of
// "/a/b/c.tar.gz" gives only the last part, "gz", and a path without a dot is refused instead of
// answering an empty text.
TEST(PathCommands, Table) {
  struct Case {
    const char* command;
    Json args;
    Json answer;
  } cases[] = {
      {"basename", {{"path", "/a/b/c.txt"}}, {true, "c.txt"}},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, {true, "c"}},
      {"dirname", {{"path", "/a/b/c.txt"}}, {true, "/a/b"}},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, {true, "gz"}},
      {"extname", {{"path", "/a/b/c"}}, {false, "the path has no extension"}},
      {"is_absolute", {{"path", "/a"}}, {true, true}},
      {"is_absolute", {{"path", "a/b"}}, {true, false}},
      {"normalize", {{"path", "/a/./b/../c"}}, {true, "/a/c"}},
      {"normalize", {{"path", ""}}, {true, "."}},
      {"join", {{"paths", {"a", "b/../c", "d"}}}, {true, "a/c/d"}},
      {"join", {{"paths", {"a", "/abs"}}}, {true, "/abs"}},
      {"resolve_directory",
       {{"directory", "appConfig"}, {"path", "x.json"}},
       {true, "/tmp/kelbri-test-config/com.kelbri.test/x.json"}},
      {"resolve_directory", {{"directory", "nowhere"}}, {false, "unknown directory `nowhere`"}},
      {"basename", {{"path", 3}}, {false, "invalid args for command basename: expected `path`"}},
      {"join", {{"paths", {"a", 1}}}, {false, "invalid args for command join: expected `paths`, a list of texts"}},
      {"sep", Json::object(), "not handled"},
  };
  // The message names the command and its arguments, since several rows share a command.
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
  // resolve depends on the working directory of the run, so its expected value is computed here
  // rather than written into the table.
  EXPECT_EQ(run("resolve", {{"paths", {"x"}}}), Json({true, (std::filesystem::current_path() / "x").string()}));
}

}  // namespace
}  // namespace shell
