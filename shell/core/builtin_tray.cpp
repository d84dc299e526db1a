// The page's tray commands: tray icons built through TrayIconBuilder, held as resources. Their
// icon events reach the page as the event "kelbri://tray-icon".
#include <algorithm>

#include "shell/core/app_state.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/page_menu.hpp"

namespace shell {
namespace {

// A page's handle to the tray of an id. Closing it removes the tray.
struct PageTray {
  // The id of the TrayEntry in AppState::trays that this handle stands for.
  std::string id;
};

// These are the names sent as the event's "type"; the empty text after the switch covers any value
// outside the listed cases.
const char* kind_name(TrayIconEvent::Kind kind) {
  switch (kind) {
    case TrayIconEvent::Kind::Click: return "Click";
    case TrayIconEvent::Kind::DoubleClick: return "DoubleClick";
    case TrayIconEvent::Kind::Enter: return "Enter";
    case TrayIconEvent::Kind::Move: return "Move";
    case TrayIconEvent::Kind::Leave: return "Leave";
  }
  return "";
}

const char* button_name(TrayIconEvent::Button button) {
  switch (button) {
    case TrayIconEvent::Button::Left: return "Left";
    case TrayIconEvent::Button::Right: return "Right";
    case TrayIconEvent::Button::Middle: return "Middle";
  }
  return "";
}

Json event_json(const std::string& id, const TrayIconEvent& e) {
  // Every event carries id, type and position; x and y come straight from the native event.
  Json out = {{"id", id}, {"type", kind_name(e.kind)}, {"position", {{"x", e.x}, {"y", e.y}}}};
  // "button" is added only for Click and DoubleClick, and "buttonState" only for Click.
  if (e.kind == TrayIconEvent::Kind::Click || e.kind == TrayIconEvent::Kind::DoubleClick)
    out["button"] = button_name(e.button);
  if (e.kind == TrayIconEvent::Kind::Click)
    out["buttonState"] = e.state == TrayIconEvent::ButtonState::Up ? "Up" : "Down";
  return out;
}

void remove_tray(AppState& s, const std::string& id) {
  // This removes every entry with the id, and does nothing when none matches.
  std::erase_if(s.trays, [&](const TrayEntry& entry) { return entry.id == id; });
}

// A new resource id for the tray `id`.
std::uint32_t add_handle(const App& app, std::string id) {
  // The handle holds the state only weakly, so an outstanding resource does not keep the
  // application state alive.
  std::weak_ptr<AppState> weak = AppAccess::state(app);
  // The deleter runs when the last reference to the handle goes, for example when the page closes
  // the resource, and then removes the tray. If the state is already gone, it only frees the
  // handle. The tray list is changed only on the loop thread: directly when the deleter already
  // runs there, and otherwise through a posted task that copies the id, because `owned` is freed
  // when the deleter returns.
  std::shared_ptr<PageTray> handle(new PageTray{std::move(id)}, [weak](PageTray* tray) {
    std::unique_ptr<PageTray> owned(tray);
    auto s = weak.lock();
    if (!s) return;
    if (s->backend->on_loop_thread()) return remove_tray(*s, owned->id);
    s->backend->post([weak, id = owned->id] {
      if (auto st = weak.lock()) remove_tray(*st, id);
    });
  });
  // The page receives the resource id that the resource table assigns. Each call makes a new
  // handle, so several handles may name one tray, and dropping any one of them removes it.
  return app.resources().add(std::move(handle));
}

// An optional text argument: absent or null gives none.
Result<std::optional<std::string>> optional_text(const Json& value) {
  // JSON null gives an empty optional; any other non-string fails.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail("expected a text or null");
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<Image>> optional_image(const App& app, const Json& value) {
  if (value.is_null()) return std::optional<Image>();
  // A value that is not a resource id, an unknown id and a resource of another type all give the
  // same failure.
  auto rid = rid_of(value);
  auto image = rid ? app.resources().get<Image>(*rid) : nullptr;
  if (!image) return fail("`icon` is not the resource id of an image");
  // The image is copied out of the resource into the result.
  return std::optional<Image>(*image);
}

Result<std::shared_ptr<PageMenuItem>> optional_menu(const App& app, const Json& value) {
  if (value.is_null()) return std::shared_ptr<PageMenuItem>();
  auto rid = rid_of(value);
  auto menu = rid ? app.resources().get<PageMenuItem>(*rid) : nullptr;
  // Only the Menu and Submenu kinds are accepted; a plain item or any other kind fails.
  if (!menu || (menu->kind != PageMenuItem::Kind::Menu && menu->kind != PageMenuItem::Kind::Submenu))
    return fail("`menu` is not the resource id of a menu");
  // For null, an empty shared_ptr is returned, which callers read as "no menu".
  return menu;
}

class TrayPlugin : public Plugin {
 public:
  std::string name() const override { return "tray"; }

  const CommandTable& commands() const override {
    static const CommandTable table = [] {
      CommandTable t;
      // All twelve commands share `run` on the loop thread, because run reads and changes
      // AppState::trays and the native trays.
      t.add_all(
          {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
           "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
          CommandThread::Loop, run);
      return t;
    }();
    return table;
  }

 private:
  static Result<Json> run(const Invoke& call, const std::string& command) {
    App app = call.app();
    AppState& s = *AppAccess::state(app);
    const Args args(call);
    auto bad = [&](std::string_view expected) { return args.expected(expected); };

    if (command == "new") return create(app, args);
    if (command == "get_by_id" || command == "remove_by_id") {
      const Json& id = args["id"];
      if (!id.is_string()) return bad("`id`");
      // The JSON id is compared directly with each entry's id text.
      auto it = std::find_if(s.trays.begin(), s.trays.end(), [&](const TrayEntry& e) { return e.id == id; });
      if (command == "remove_by_id") {
        // remove_by_id erases the entry whatever handles exist and answers null whether or not the
        // id was found.
        if (it != s.trays.end()) s.trays.erase(it);
        return Json(nullptr);
      }
      // An unknown id answers null rather than failing; a known one gets a fresh resource handle.
      if (it == s.trays.end()) return Json(nullptr);
      return Json(add_handle(app, it->id));
    }

    auto rid = rid_of(args["rid"]);
    if (!rid) return bad("`rid`");
    auto handle = s.resources.get<PageTray>(*rid);
    auto entry =
        handle ? std::find_if(s.trays.begin(), s.trays.end(), [&](const TrayEntry& e) { return e.id == handle->id; })
               : s.trays.end();
    // A rid that holds no PageTray and a handle whose tray was already removed by id give the same
    // error.
    if (entry == s.trays.end()) return fail("resource id " + std::to_string(*rid) + " is not a tray icon");
    // The reference stays valid because nothing below erases from the tray list.
    NativeTray& tray = *entry->native;

    // Template icons and icon files belong to other systems: the icon goes to the host as pixels.
    if (command == "set_icon_as_template" || command == "set_temp_dir_path") return Json(nullptr);
    // Both commands take the same path, so the template flag is ignored; null passes an empty
    // optional to the native tray.
    if (command == "set_icon" || command == "set_icon_with_as_template") {
      auto icon = optional_image(app, args["icon"]);
      if (!icon) return bad("`icon`, the resource id of an image, or null");
      tray.set_icon(std::move(icon.value()));
      return Json(nullptr);
    }
    if (command == "set_menu") {
      auto menu = optional_menu(app, args["menu"]);
      if (!menu) return bad("`menu`, the resource id of a menu, or null");
      // The page's menu item is kept on the entry next to the native menu that to_menu builds from
      // it; null stores an empty pointer and passes nullopt.
      entry->page_menu = *menu;
      tray.set_menu(*menu ? std::optional<Menu>(to_menu(**menu)) : std::nullopt);
      return Json(nullptr);
    }
    if (command == "set_title" || command == "set_tooltip") {
      const char* key = command == "set_title" ? "title" : "tooltip";
      auto text = optional_text(args[key]);
      if (!text) return bad("`" + std::string(key) + "`, a text or null");
      // The ternary only chooses which setter receives the optional text.
      command == "set_title" ? tray.set_title(std::move(text.value())) : tray.set_tooltip(std::move(text.value()));
      return Json(nullptr);
    }
    // Only set_visible and set_show_menu_on_left_click reach here; the latter reads `onLeft`.
    const char* key = command == "set_visible" ? "visible" : "onLeft";
    const Json& on = args[key];
    if (!on.is_boolean()) return bad("`" + std::string(key) + "`, true or false");
    command == "set_visible" ? tray.set_visible(on.get<bool>()) : tray.set_show_menu_on_left_click(on.get<bool>());
    return Json(nullptr);
  }

  static Result<Json> create(const App& app, const Args& args) {
    // Here argument errors go through args.invalid, whereas run uses args.expected.
    auto bad = [&](std::string_view what) { return args.invalid(what); };
    const Json& id = args["id"];
    // `id` is optional; without it the builder picks one, which is read back below.
    if (!id.is_null() && !id.is_string()) return bad("`id` must be a text");
    TrayIconBuilder builder = id.is_string() ? TrayIconBuilder(id.get<std::string>()) : TrayIconBuilder();
    auto icon = optional_image(app, args["icon"]);
    // The helpers' own failure messages are passed on.
    if (!icon) return bad(icon.error().message);
    if (*icon) builder.icon(std::move(**icon));
    auto menu = optional_menu(app, args["menu"]);
    if (!menu) return bad(menu.error().message);
    if (*menu) builder.menu(to_menu(**menu));
    for (const char* key : {"tooltip", "title"}) {
      auto text = optional_text(args[key]);
      if (!text) return bad("`" + std::string(key) + "` must be a text");
      // `key` is a const char*, so it is compared as a string_view and not by pointer.
      if (*text) key == std::string_view("title") ? builder.title(**text) : builder.tooltip(**text);
    }
    const Json& on_left = args["menuOnLeftClick"];
    if (!on_left.is_null() && !on_left.is_boolean()) return bad("`menuOnLeftClick` must be true or false");
    // When `menuOnLeftClick` is null, the builder's default setting is kept.
    if (on_left.is_boolean()) builder.show_menu_on_left_click(on_left.get<bool>());

    // The id is read before build so the event closure, the handle and the answer all use the id
    // the tray gets.
    std::string tray_id = builder.config().id;
    // Every icon event is emitted to the page with this tray's id, and the result of emit is
    // discarded.
    builder.on_tray_icon_event([tray_id](const App& app, const TrayIconEvent& e) {
      (void)app.emit("kelbri://tray-icon", event_json(tray_id, e));
    });
    auto tray = builder.build(app);
    if (!tray) return tray.error();
    // The page menu is recorded on the new tray's state entry, as set_menu does.
    AppAccess::state(app)->tray(tray->id())->page_menu = *menu;
    // The page receives both the resource id and the tray id.
    return Json{{"rid", add_handle(app, tray_id)}, {"id", tray_id}};
  }
};

}  // namespace

std::unique_ptr<Plugin> tray_plugin() { return std::make_unique<TrayPlugin>(); }

}  // namespace shell
