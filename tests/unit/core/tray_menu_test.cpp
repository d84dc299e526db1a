// The page's tray and menu commands on the windowless backend.
#include <gtest/gtest.h>

#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/plugin_call.hpp"

namespace shell {
namespace {

// Each test gets a fresh app on a FakeBackend, with listeners on the two event names the page
// hears from menus and tray icons, so events_ records what the page would receive.
class PageResources : public ::testing::Test {
 protected:
  PageResources() {
    Context ctx;
    ctx.config.build.frontend = Url::parse("https://service.test/").value();
    auto backend = std::make_unique<testing::FakeBackend>();
    // The raw pointer is taken before the unique_ptr is moved into the app, because the moved-from
    // unique_ptr is null afterwards.
    backend_ = backend.get();
    app_ = Builder().build(std::move(ctx), std::move(backend)).value();
    // Both listeners are registered before any test body runs, so every menu and tray event of the
    // test is recorded; the listen result is discarded and the listeners are never removed here.
    for (const char* name : {"kelbri://menu", "kelbri://tray-icon"})
      (void)app_->listen(name, [this](const App&, const Event& e) {
        // The payload arrives as text and is parsed, so tests compare its structure rather than
        // its spelling.
        events_.push_back({e.name, Json::parse(e.payload)});
      });
  }

  // [ok, value] of "plugin:<area>|<command>"; "not handled" when no plugin takes it.
  Json run(const std::string& area, const std::string& command, Json args) {
    // Same shape as the path test's helper, but with the area chosen per call ("menu", "tray",
    // "image", "resources", "app").
    auto answered = testing::call_plugin(*app_, area, command, std::move(args));
    if (!answered.handled) return "not handled";
    return Json::array({*answered.ok, std::move(answered.value)});
  }
  // Checks success with EXPECT, so the test goes on after a failure; on failure answer[1] is the
  // error text and is what gets returned.
  Json ok(const std::string& area, const std::string& command, Json args) {
    Json answer = run(area, command, std::move(args));
    EXPECT_EQ(answer[0], true) << command << " " << answer.dump();
    return answer[1];
  }
  // Creates a menu resource through "menu|new" and returns only its resource id. `kind` is written
  // last, so it replaces any "kind" the caller put in the options.
  Json item(const char* kind, Json options = Json::object()) {
    options["kind"] = kind;
    return ok("menu", "new", std::move(options))["rid"];
  }
  // The ids of a menu's items, as the page reads them.
  Json ids(const Json& menu) {
    // "menu|items" yields one entry per item carrying an "id"; only the ids are kept so that order
    // checks stay short.
    Json out = Json::array();
    for (const auto& entry : ok("menu", "items", {{"rid", menu}})) out.push_back(entry["id"]);
    return out;
  }
  // Looks up the backend object of a page tray by its id through the app's internal state. The
  // cast relies on every native tray having been made by the FakeBackend. nullptr means no tray
  // with that id, which the removal checks use.
  testing::FakeTray* native(const std::string& id) {
    for (auto& entry : shell::testing::state_of(*app_).trays)
      if (entry.id == id) return static_cast<testing::FakeTray*>(entry.native.get());
    return nullptr;
  }

  // Not owned; points into the backend the app holds.
  testing::FakeBackend* backend_;
  // Held in an optional and filled in the constructor body once the build succeeds.
  std::optional<App> app_;
  // Every event heard on the two names, as (name, parsed payload), in arrival order.
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(PageResources, MenuStructure) {
  Json menu = item("Menu", {{"id", "root"}});
  Json a = item("MenuItem", {{"id", "a"}, {"text", "A"}});
  Json b = item("Check", {{"id", "b"}, {"text", "B"}, {"checked", true}});
  Json c = item("Separator", {{"id", "c"}});
  // A Submenu takes its items at creation; "deep" can be reached only through it, which the "get"
  // below relies on.
  Json sub = item("Submenu", {{"id", "sub"}, {"text", "More"}, {"items", {item("MenuItem", {{"id", "deep"}})}}});

  ok("menu", "append", {{"rid", menu}, {"items", {a, b}}});
  ok("menu", "prepend", {{"rid", menu}, {"items", {c}}});
  // Position 1 counts from the current front. After the prepend the menu is c, a, b, so sub lands
  // between c and a, giving c, sub, a, b.
  ok("menu", "insert", {{"rid", menu}, {"items", {sub}}, {"position", 1}});
  EXPECT_EQ(ids(menu), Json({"c", "sub", "a", "b"}));
  // After c goes, the menu is sub, a, b. remove_at 2 takes b and answers its entry; position 9 is
  // past the end and answers null rather than failing.
  ok("menu", "remove", {{"rid", menu}, {"item", c}});
  EXPECT_EQ(ok("menu", "remove_at", {{"rid", menu}, {"position", 2}})["id"], "b");
  EXPECT_EQ(ok("menu", "remove_at", {{"rid", menu}, {"position", 9}}), nullptr);
  EXPECT_EQ(ids(menu), Json({"sub", "a"}));
  EXPECT_EQ(ok("menu", "get", {{"rid", menu}, {"id", "deep"}})["kind"], "MenuItem");  // found in submenus
  // An id that no item has answers null, not an error.
  EXPECT_EQ(ok("menu", "get", {{"rid", menu}, {"id", "none"}}), nullptr);

  // Setters and getters work on the item's own resource id, not through the menu that holds it.
  ok("menu", "set_text", {{"rid", a}, {"text", "A2"}});
  ok("menu", "set_enabled", {{"rid", a}, {"enabled", false}});
  ok("menu", "set_checked", {{"rid", b}, {"checked", false}});
  EXPECT_EQ(ok("menu", "text", {{"rid", a}}), "A2");
  EXPECT_EQ(ok("menu", "is_enabled", {{"rid", a}}), false);
  EXPECT_EQ(ok("menu", "is_checked", {{"rid", b}}), false);

  // A closed resource is gone; the item itself stays in the menu that holds it.
  EXPECT_EQ(run("resources", "close", {{"rid", a}}), Json({true, nullptr}));
  // Only the failure flag is checked; the error text is not.
  EXPECT_EQ(run("menu", "text", {{"rid", a}})[0], false);
  EXPECT_EQ(ids(menu), Json({"sub", "a"}));
}

// sub is appended to menu before the table runs, and several rows depend on that state: appending
// sub to itself, putting the top menu into sub, and removing plain, which was never appended. Each
// error is matched only by its start.
TEST_F(PageResources, MenuRefusals) {
  Json menu = item("Menu");
  Json sub = item("Submenu");
  Json plain = item("MenuItem");
  ok("menu", "append", {{"rid", menu}, {"items", {sub}}});
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"new", {{"kind", "Window"}}, "invalid args for command new: `kind` must be"},
      {"new", {{"kind", "MenuItem"}, {"items", Json::array()}}, "invalid args for command new: `items` only with"},
      {"append",
       {{"rid", sub}, {"items", {sub}}},
       "invalid args for command append: expected `items` without the menu"},
      {"append", {{"rid", sub}, {"items", {menu}}}, "invalid args for command append: expected submenus and items"},
      {"append", {{"rid", plain}, {"items", Json::array()}}, "a MenuItem has no command append"},
      {"append", {{"rid", menu}, {"items", {12345}}}, "invalid args for command append: expected `items`, a list"},
      {"insert",
       {{"rid", menu}, {"items", {plain}}, {"position", 5}},
       "invalid args for command insert: expected `position`"},
      {"remove", {{"rid", menu}, {"item", plain}}, "the item is not in this menu"},
      {"is_checked", {{"rid", plain}}, "a MenuItem has no command is_checked"},
      {"text", {{"rid", menu}}, "a Menu has no command text"},
      {"set_icon", {{"rid", plain}, {"icon", nullptr}}, "a MenuItem has no command set_icon"},
      {"set_text", {{"rid", plain}, {"text", 1}}, "invalid args for command set_text: expected `text`"},
      {"text", {{"rid", 4242}}, "invalid args for command text: expected `rid`"},
      {"popup", {{"rid", menu}}, "pop-up menus are not available"},
      {"set_as_window_menu", {{"rid", menu}}, "menu bars are not available"},
  };
  for (const auto& c : cases) {
    Json answer = run("menu", c.command, c.args);
    // ASSERT stops at the first accepted command, so answer[1] is read as text only for a refusal.
    ASSERT_EQ(answer[0], false) << c.command << " " << c.args.dump();
    EXPECT_TRUE(answer[1].get<std::string>().starts_with(c.error)) << answer[1];
  }
  // menu still holds only sub: every append in the table was refused.
  EXPECT_EQ(ids(menu).size(), 1u);  // a refused append adds nothing
  // On this backend set_as_help_menu_for_nsapp answers null, while popup and set_as_window_menu
  // refuse.
  EXPECT_EQ(ok("menu", "set_as_help_menu_for_nsapp", {{"rid", sub}}), nullptr);
}

TEST_F(PageResources, TraySettersReachTheNativeTray) {
  // A 1x1 image made from four RGBA bytes; its rid, together with the menu's rid, is handed to
  // "tray|new".
  Json icon = ok("image", "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  Json menu = item("Menu", {{"items", {item("MenuItem", {{"id", "x"}, {"text", "X"}})}}});
  // The answer carries both the tray's id and the rid of the handle the page works with.
  Json made = ok("tray", "new", {{"id", "t1"}, {"icon", icon}, {"menu", menu}, {"tooltip", "tip"}});
  EXPECT_EQ(made["id"], "t1");
  Json rid = made["rid"];
  testing::FakeTray* tray = native("t1");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(tray->menu->items.at(0).text, "X");
  EXPECT_EQ(tray->tooltip, "tip");
  // Left click shows the menu even though no option asked for it.
  EXPECT_TRUE(tray->menu_on_left_click);

  // Setters take the page's key names, such as onLeft and asTemplate. A null tooltip or icon
  // clears the value to nullopt. set_icon_as_template and set_temp_dir_path are only checked to
  // succeed; no effect on the fake is tested.
  ok("tray", "set_tooltip", {{"rid", rid}, {"tooltip", nullptr}});
  ok("tray", "set_title", {{"rid", rid}, {"title", "T"}});
  ok("tray", "set_visible", {{"rid", rid}, {"visible", false}});
  ok("tray", "set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", false}});
  ok("tray", "set_icon", {{"rid", rid}, {"icon", nullptr}});
  ok("tray", "set_icon_as_template", {{"rid", rid}, {"asTemplate", true}});
  ok("tray", "set_temp_dir_path", {{"rid", rid}, {"path", "/tmp"}});
  EXPECT_EQ(tray->tooltip, std::nullopt);
  EXPECT_EQ(tray->title, "T");
  EXPECT_FALSE(tray->visible);
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon, std::nullopt);

  // A change to the page's menu reaches the tray that shows it.
  Json x = ok("menu", "get", {{"rid", menu}, {"id", "x"}})["rid"];
  // Changing an item's text after the tray was made still reaches the tray's native menu, so the
  // tray follows the page's menu and not the state it had at "new".
  ok("menu", "set_text", {{"rid", x}, {"text", "Y"}});
  EXPECT_EQ(tray->menu->items.at(0).text, "Y");
  // A null menu detaches the menu from the tray.
  ok("tray", "set_menu", {{"rid", rid}, {"menu", nullptr}});
  EXPECT_EQ(tray->menu, std::nullopt);

  // Each row uses the wrong kind of argument or resource: a menu rid where an icon belongs, an
  // item rid where a menu belongs, a text where a bool belongs, an image rid given to a tray
  // command, the id "t1" that is still in use, and a tooltip that is not a text.
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } refusals[] = {
      {"set_icon", {{"rid", rid}, {"icon", menu}}, "invalid args for command set_icon: expected `icon`"},
      {"set_menu", {{"rid", rid}, {"menu", x}}, "invalid args for command set_menu: expected `menu`"},
      {"set_visible", {{"rid", rid}, {"visible", "yes"}}, "invalid args for command set_visible: expected `visible`"},
      {"set_title",
       {{"rid", icon}, {"title", "T"}},
       "resource id " + std::to_string(icon.get<int>()) + " is not a tray icon"},
      {"new", {{"id", "t1"}}, "a tray icon with id `t1` already exists"},
      {"new", {{"tooltip", 3}}, "invalid args for command new: `tooltip` must be a text"},
      {"get_by_id", Json::object(), "invalid args for command get_by_id: expected `id`"},
  };
  for (const auto& c : refusals) {
    Json answer = run("tray", c.command, c.args);
    ASSERT_EQ(answer[0], false) << c.command << " " << c.args.dump();
    EXPECT_TRUE(answer[1].get<std::string>().starts_with(c.error)) << answer[1];
  }
}

TEST_F(PageResources, TrayHandlesAndRemoval) {
  // With no options the tray makes up an id of its own, which is read back from the answer.
  Json first = ok("tray", "new", Json::object());
  std::string id = first["id"];
  EXPECT_TRUE(native(id));
  // get_by_id hands out a new rid for the same tray, distinct from the one "new" returned.
  Json again = ok("tray", "get_by_id", {{"id", id}});
  EXPECT_NE(again, first["rid"]);
  EXPECT_EQ(ok("tray", "get_by_id", {{"id", "nobody"}}), nullptr);

  // Closing a handle removes the icon.
  ok("resources", "close", {{"rid", again}});
  // Closing either handle removes the icon from the backend, and the other handle then refuses
  // commands too.
  EXPECT_FALSE(native(id));
  EXPECT_EQ(run("tray", "set_visible", {{"rid", first["rid"]}, {"visible", true}})[0], false);

  // remove_by_id removes a tray without a handle. Removing the same id a second time answers null,
  // not an error.
  Json second = ok("tray", "new", {{"id", "t2"}});
  ok("tray", "remove_by_id", {{"id", "t2"}});
  EXPECT_FALSE(native("t2"));
  EXPECT_EQ(ok("tray", "remove_by_id", {{"id", "t2"}}), nullptr);
}

TEST_F(PageResources, EventsReachThePageAndTheApplicationsMenuListeners) {
  std::vector<std::string> heard;  // the program's own tray handler
  // The program's own tray, made through the builder with its own menu handler and with no page
  // resources involved.
  TrayIconBuilder own("own");
  own.on_menu_event([&](const App&, const MenuEvent& e) { heard.push_back(e.id); });
  ASSERT_TRUE(own.build(*app_));

  Json check = item("Check", {{"id", "mute"}, {"text", "Mute"}});
  Json menu = item("Menu", {{"items", {check}}});
  ok("tray", "new", {{"id", "page"}, {"menu", menu}});
  testing::FakeTray* tray = native("page");

  tray->on_menu(MenuEvent{"mute"});
  EXPECT_EQ(heard, std::vector<std::string>{"mute"});
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], (std::pair<std::string, Json>{"kelbri://menu", {{"id", "mute"}}}));
  // The check item was made without "checked", so this single click turns it from false to true,
  // both for the page and on the native menu.
  EXPECT_EQ(ok("menu", "is_checked", {{"rid", check}}), true);  // a click toggles a check item
  EXPECT_TRUE(tray->menu->items.at(0).checked);

  // The program's own items are the program's: the page hears nothing of them.
  native("own")->on_menu(MenuEvent{"show"});
  // The program's handler hears its own item, but events_ stays at one, so the page receives
  // nothing from it.
  EXPECT_EQ(heard, (std::vector<std::string>{"mute", "show"}));
  EXPECT_EQ(events_.size(), 1u);

  // A right-button release at (4, 5). The payload gives the position as floats and the button and
  // state as names. Enter carries no button fields. The two calls take events_ from 1 to 3.
  tray->on_icon({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, TrayIconEvent::ButtonState::Up, 4, 5});
  tray->on_icon({TrayIconEvent::Kind::Enter});
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[1].second, Json({{"id", "page"},
                                     {"type", "Click"},
                                     {"position", {{"x", 4.0}, {"y", 5.0}}},
                                     {"button", "Right"},
                                     {"buttonState", "Up"}}));
  EXPECT_EQ(events_[2].second["type"], "Enter");
  EXPECT_FALSE(events_[2].second.contains("button"));
}

TEST_F(PageResources, BundleTypeAndBackButtonListeners) {
  // With no bundle type in the context the answer is null. Registering and removing a back-button
  // listener are both accepted with a null answer.
  EXPECT_EQ(ok("app", "bundle_type", Json::object()), nullptr);  // none in this context
  EXPECT_EQ(ok("app", "register_listener", {{"event", "back-button"}, {"handler", 1}}), nullptr);
  EXPECT_EQ(ok("app", "remove_listener", {{"event", "back-button"}, {"channelId", 1}}), nullptr);

  Context ctx;
  ctx.bundle_type = "deb";
  // A second app whose context names "deb" answers that value, showing that bundle_type is read
  // from the Context.
  App other = Builder().build(std::move(ctx), std::make_unique<testing::FakeBackend>()).value();
  EXPECT_EQ(testing::call_plugin(other, "app", "bundle_type").value, "deb");
}

}  // namespace
}  // namespace shell
