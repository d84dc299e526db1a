// The compiled-in configuration and the setup step that builds the window and the tray from it.
#include <gtest/gtest.h>

#include "config/context.hpp"
#include "shell/page/scripts.hpp"
#include "src/lib/lib.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/page_scripts.hpp"

namespace {

// The product name and version are set in two places, the configuration and the package record,
// and each copy is checked separately.
TEST(Configuration, IdentityPackageAndAddresses) {
  shell::Context ctx = kelbri::config::build_app_context({});
  EXPECT_EQ(ctx.config.product_name, "KELBRI");
  EXPECT_EQ(ctx.config.version, "0.21.0");
  EXPECT_EQ(ctx.config.identifier, "com.kelbri.app");
  EXPECT_EQ(ctx.package.name, "KELBRI");
  EXPECT_EQ(ctx.package.version, "0.21.0");
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.package_name, "app");
  // The service address, parsed twice.
  EXPECT_EQ(ctx.config.build.frontend.text, KELBRI_SERVICE_URL);
  // The development address is expected to be the same service text as the front end, not a
  // separate local address.
  EXPECT_EQ(ctx.config.build.dev_url.text, KELBRI_SERVICE_URL);
  EXPECT_EQ(ctx.config.build.frontend.path, "/");
  EXPECT_EQ(ctx.config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(ctx.config.bundle.webview_install.mode, shell::WebviewInstallMode::DownloadBootstrapper);
  EXPECT_TRUE(ctx.config.bundle.webview_install.silent);
  // No icon is compiled into the context. The tray built by setup takes its pixels from
  // default_window_icon() instead, as the Setup test checks.
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  EXPECT_FALSE(ctx.config.app.csp);
  EXPECT_EQ(ctx.pattern, shell::PagePattern::Plain);
  EXPECT_TRUE(ctx.assets.files.empty());
  // The allowed list's size is pinned exactly, so adding or removing a grant entry must update
  // this count. The command-table test separately checks that every key names a declared command.
  EXPECT_EQ(ctx.authority.grant.allowed.size(), 127u);
  EXPECT_FALSE(ctx.authority.grant.app_permissions);
}

TEST(Configuration, PluginSettingsAreFoundOnlyUnderTheirOwnNames) {
  shell::Context ctx = kelbri::config::build_app_context({});
  // Exactly two plugins carry settings. Every other plugin's initialize receives no settings at
  // all.
  ASSERT_EQ(ctx.config.plugins.size(), 2u);
  ASSERT_NE(ctx.config.plugin_settings("deep-link"), nullptr);
  // The expected text is the compact dump, so the member order and spacing must match the dump
  // exactly.
  EXPECT_EQ(ctx.config.plugin_settings("deep-link")->dump(), R"({"desktop":{"schemes":["kelbri"]}})");
  ASSERT_NE(ctx.config.plugin_settings("updater"), nullptr);
  EXPECT_EQ(ctx.config.plugin_settings("updater")->dump(), std::string(R"({"endpoints":[")") + KELBRI_UPDATE_ENDPOINT +
                                                               R"("],"pubkey":")" + KELBRI_UPDATE_PUBKEY +
                                                               R"(","windows":{"installMode":"passive"}})");
  // The lookup is by exact key. Other spellings of a configured name, and a plugin with no
  // settings entry, all find nothing.
  for (const char* other : {"deepLink", "deep_link", "Updater", "single-instance", ""})
    EXPECT_EQ(ctx.config.plugin_settings(other), nullptr) << other;
}

TEST(Configuration, TheUpdateKeyIsAMinisignPublicKeyFile) {
  std::string_view key = KELBRI_UPDATE_PUBKEY;
  // Only the key's length and character set are checked, not its content.
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string_view::npos);
}

TEST(Configuration, TheDefaultWindowIconIsOpaque32By32Rgba) {
  shell::Image icon = kelbri::config::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes (red, green, blue, alpha) = 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Starting at index 3 and stepping by 4 visits only alpha bytes. For example, i = 7 is the alpha
  // of pixel 7 / 4 = 1.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
}

TEST(Configuration, SevenGlobalScriptsTheShellsOwnFirst) {
  shell::Context ctx = kelbri::config::build_app_context({});
  // Only positions 0, 2 and 6 are pinned to named scripts. The rest are only required to be
  // non-empty.
  ASSERT_EQ(ctx.global_scripts.size(), 7u);
  EXPECT_EQ(ctx.global_scripts[0], (shell::PageScript{"core", shell::page::script("core")}));
  // In the context the core script still holds the placeholder. The page receives it only after
  // substitution, as the Setup test shows.
  EXPECT_NE(ctx.global_scripts[0].source.find("__KELBRI_INVOKE_KEY__"), std::string_view::npos);
  EXPECT_EQ(ctx.global_scripts[2], (shell::PageScript{"log", shell::page::script("log")}));
  EXPECT_EQ(ctx.global_scripts[6], (shell::PageScript{"window-state", shell::page::script("window-state")}));
  for (auto script : ctx.global_scripts) EXPECT_FALSE(script.source.empty());
}

// Captures one setup run: the application, a non-owning pointer to its fake backend, and the
// status setup returned.
struct SetupRun {
  // The optional is filled only after the build. Holding the App keeps alive the FakeBackend it
  // owns, so the raw pointer stays usable.
  std::optional<shell::App> app;  // keeps the backend alive
  shell::testing::FakeBackend* backend;
  shell::Status result;
  std::vector<std::string> key;
};

SetupRun run_setup(bool tray_fails) {
  auto backend = std::make_unique<shell::testing::FakeBackend>();
  // The pointer is taken before the backend is moved into the builder. Afterwards it is the only
  // way to read what setup asked the backend for.
  SetupRun run{std::nullopt, backend.get(), {}, {}};
  // Must be set before the build, because the tray is created during setup inside the loop.
  backend->fail_tray = tray_fails;
  shell::Builder builder;
  builder.manage<app_lib::PendingUpdate>();
  // The program's plugins that own page scripts, as names only.
  for (const char* name : {"deep-link", "log", "updater", "notification", "window-state", "opener"})
    builder.plugin(std::make_unique<shell::testing::StandIn>(name));
  auto app = builder.build(kelbri::config::build_app_context({}), std::move(backend));
  EXPECT_TRUE(app);
  // Setup runs inside the loop, where native window operations are allowed. The exit call then
  // stops the loop, so run returns.
  shell::testing::state_of(*app).backend->run(
      [&] {
        run.result = app_lib::setup_app(*app);
        app->exit(0);
      },
      {});
  // App is copied out here. Without this copy the application, and with it the backend, would go
  // when the local result is destroyed.
  run.app = *app;
  return run;
}

TEST(Setup, BuildsTheMainWindowThenTheTray) {
  SetupRun run = run_setup(false);
  ASSERT_TRUE(run.result) << run.result.error().message;
  const shell::WindowConfig& w = run.backend->last_config;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "/");
  EXPECT_EQ(w.title, "KELBRI");
  ASSERT_TRUE(w.inner_size && w.min_inner_size);
  EXPECT_EQ(w.inner_size->width, 1280);
  EXPECT_EQ(w.inner_size->height, 800);
  EXPECT_EQ(w.min_inner_size->width, 800);
  EXPECT_EQ(w.min_inner_size->height, 600);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.position || w.max_inner_size || w.icon || w.theme);
  // The window configuration holds only the program's own overlay. The shell's scripts reach the
  // page through the webview instead.
  ASSERT_EQ(w.init_scripts.size(), 1u);
  EXPECT_EQ(w.init_scripts[0].source, app_lib::OFFLINE_OVERLAY_SCRIPT);
  EXPECT_TRUE(w.init_scripts[0].main_frame_only);

  // The page gets the shell's scripts first, with this run's key in place of the placeholder.
  const auto& scripts = run.backend->last_window->webview.scripts;
  // The seven global scripts come first and the overlay last, 7 + 1 = 8.
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_EQ(scripts[0].source.find("__KELBRI_INVOKE_KEY__"), std::string::npos);
  EXPECT_EQ(scripts[7].source, app_lib::OFFLINE_OVERLAY_SCRIPT);

  const shell::TrayConfig& t = run.backend->last_tray;
  EXPECT_EQ(t.tooltip, "KELBRI");
  EXPECT_FALSE(t.menu_on_left_click);
  ASSERT_TRUE(t.menu);
  ASSERT_EQ(t.menu->items.size(), 2u);
  EXPECT_EQ(t.menu->items[0].id, "show");
  EXPECT_EQ(t.menu->items[0].text, "Open KELBRI");
  EXPECT_EQ(t.menu->items[1].id, "quit");
  EXPECT_EQ(t.menu->items[1].text, "Quit KELBRI");
  ASSERT_TRUE(t.icon);
  // The context has no tray icon, so the tray reuses the default window icon's pixels.
  EXPECT_EQ(t.icon->rgba, kelbri::config::default_window_icon().rgba);
}

TEST(Setup, ATrayFailureIsReturnedWithTheWindowAlreadyBuilt) {
  SetupRun run = run_setup(true);
  // The tray is created after the window, so its failure is returned while the window stays built
  // rather than being undone.
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message, "no tray host");
  EXPECT_NE(run.backend->last_window, nullptr);
}

}  // namespace
