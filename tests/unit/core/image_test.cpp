// The page's image commands.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/plugin_call.hpp"

namespace shell {
namespace {

// A 2 x 1 PNG: an opaque red pixel, then a half-transparent blue one.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03,
    0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// Four values per pixel, row by row: 2 x 1 pixels give 8 values.
const Json kPngPixels = {255, 0, 0, 255, 0, 0, 255, 128};

class ImageCommands : public ::testing::Test {
 protected:
  // Each test gets a fresh App over a FakeBackend, so resource ids never carry over from one test
  // to the next.
  ImageCommands() {
    Context ctx;
    ctx.config.build.frontend = Url::parse("https://service.test/").value();
    app_ = Builder().build(std::move(ctx), std::make_unique<testing::FakeBackend>()).value();
  }

  // [ok, value] of "plugin:<area>|<command>"; "not handled" when no plugin takes it.
  Json run(const std::string& area, const std::string& command, Json args) {
    auto answered = testing::call_plugin(*app_, area, command, std::move(args));
    // A string can never equal an [ok, value] array, so an unhandled command fails any pair
    // comparison visibly.
    if (!answered.handled) return "not handled";
    return Json::array({*answered.ok, std::move(answered.value)});
  }
  Json ok(const std::string& command, Json args) {
    Json answer = run("image", command, std::move(args));
    // On failure, ok still returns answer[1], so the test carries on with the error text in place
    // of a value.
    EXPECT_EQ(answer[0], true) << command << ": " << answer.dump();
    return answer[1];
  }

  std::optional<App> app_;
};

TEST_F(ImageCommands, MadeDecodedReadAndClosed) {
  // A 1 x 2 image needs 1 * 2 * 4 = 8 RGBA values, which matches the array given.
  Json rid = ok("new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 1}, {"height", 2}});
  EXPECT_EQ(ok("size", {{"rid", rid}}), Json({{"width", 1}, {"height", 2}}));
  EXPECT_EQ(ok("rgba", {{"rid", rid}}), Json({1, 2, 3, 4, 5, 6, 7, 8}));

  Json png = ok("from_bytes", {{"bytes", kPng}});
  EXPECT_EQ(ok("size", {{"rid", png}}), Json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(ok("rgba", {{"rid", png}}), kPngPixels);

  // The process id in the file name keeps concurrent test runs from writing the same file.
  auto path = std::filesystem::temp_directory_path() / ("kelbri-image-" + std::to_string(getpid()) + ".png");
  // The temporary stream is flushed and closed at the end of this statement, before from_path
  // reads the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng.data()), std::streamsize(kPng.size()));
  Json file = ok("from_path", {{"path", path.string()}});
  // The file is removed before rgba is read, so the pixels must come from the decoded resource,
  // not from the file.
  std::filesystem::remove(path);
  EXPECT_EQ(ok("rgba", {{"rid", file}}), kPngPixels);

  // Closing goes through the "resources" area rather than "image", and answers [true, null].
  EXPECT_EQ(run("resources", "close", {{"rid", rid}}), Json({true, nullptr}));
  EXPECT_EQ(run("image", "size", {{"rid", rid}})[0], false);
  EXPECT_EQ(ok("size", {{"rid", png}}), Json({{"width", 2}, {"height", 1}}));  // others stay
}

TEST_F(ImageCommands, BadArguments) {
  // Rejections come in two kinds. Wrong counts, including 0 x 0 with no data, fail the size check.
  // A value of 256, a string, or a negative width fail argument parsing.
  struct Case {
    const char* command;
    Json args;
    std::string error;  // the rejection starts with this
  } cases[] = {
      {"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, "the RGBA data does not fit the size"},
      {"new", {{"rgba", Json::array()}, {"width", 0}, {"height", 0}}, "the RGBA data does not fit the size"},
      {"new", {{"rgba", {256, 0, 0, 0}}, {"width", 1}, {"height", 1}}, "invalid args for command new"},
      {"new", {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}}, "invalid args for command new"},
      {"new", {{"rgba", {0, 0, 0, 0}}, {"width", -1}, {"height", 1}}, "invalid args for command new"},
      {"from_bytes", {{"bytes", {1, 2, 3, 4}}}, ""},  // the decoder's own text
      {"from_bytes", Json::object(), "invalid args for command from_bytes"},
      {"from_path", {{"path", "/nonexistent/kelbri.png"}}, ""},
      {"rgba", {{"rid", 999999}}, "resource id 999999 is not an image"},
      {"size", {{"rid", "1"}}, "invalid args for command size: expected `rid`"},
  };
  for (const auto& c : cases) {
    Json answer = run("image", c.command, c.args);
    // ASSERT stops at the first case that is accepted, since answer[1] is then read as a string.
    ASSERT_EQ(answer[0], false) << c.command << " " << c.args.dump();
    // An empty expected prefix matches any text, so for those cases only the failure itself is
    // checked.
    EXPECT_TRUE(answer[1].get<std::string>().starts_with(c.error)) << answer[1];
  }
}

}  // namespace
}  // namespace shell
