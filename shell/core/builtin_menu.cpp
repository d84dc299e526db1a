// The page's menu commands: menus and items held as resources. Every menu event of the
// application reaches the application-wide menu listeners; an event of an item the page made
// also reaches the page, as the event "kelbri://menu".
#include <algorithm>
#include <atomic>

#include "shell/core/app_state.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/page_menu.hpp"

namespace shell {

using Kind = PageMenuItem::Kind;

// Converts the page's menu tree into a native Menu by recursion. Every item keeps its id, text,
// enabled flag and accelerator, and a Check item also keeps its checked state. Normal and Icon
// items keep the kind a MenuItem starts with, and a page item's icon is not copied.
Menu to_menu(const PageMenuItem& menu) {
  Menu out;
  for (const auto& item : menu.items) {
    MenuItem native;
    native.id = item->id;
    native.text = item->text;
    native.enabled = item->enabled;
    native.accelerator = item->accelerator;
    if (item->kind == Kind::Check) {
      native.kind = MenuItem::Kind::Check;
      native.checked = item->checked;
    } else if (item->kind == Kind::Separator) {
      native.kind = MenuItem::Kind::Separator;
    } else if (item->kind == Kind::Submenu) {
      native.kind = MenuItem::Kind::Submenu;
      // The children are converted by recursion, and only their items are kept, since this
      // submenu's own fields are already set.
      native.items = to_menu(*item).items;
    }
    out.items.push_back(std::move(native));
  }
  return out;
}

namespace {

// The kind names the page uses, both to parse the kind given to new and to describe items.
constexpr std::pair<std::string_view, Kind> kKinds[] = {{"Menu", Kind::Menu},       {"Submenu", Kind::Submenu},
                                                        {"MenuItem", Kind::Normal}, {"Check", Kind::Check},
                                                        {"Icon", Kind::Icon},       {"Separator", Kind::Separator}};

std::string_view kind_name(Kind kind) {
  for (const auto& [name, k] : kKinds)
    if (k == kind) return name;
  // A kind missing from the table gets an empty name.
  return "";
}

bool is_menu(const PageMenuItem& item) { return item.kind == Kind::Menu || item.kind == Kind::Submenu; }

// True when target is the menu itself or lies anywhere beneath it; inserts use it to refuse a
// cycle in the tree.
bool contains(const PageMenuItem& menu, const PageMenuItem* target) {
  if (&menu == target) return true;
  return std::any_of(menu.items.begin(), menu.items.end(), [&](const auto& item) { return contains(*item, target); });
}

// A pre-order search of the descendants, not of the menu itself: an item is checked before its own
// children, and the first match wins.
std::shared_ptr<PageMenuItem> find_id(const PageMenuItem& menu, const std::string& id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item;
    if (auto found = find_id(*item, id)) return found;
  }
  return nullptr;
}

// The items that the page made, to route menu events of their ids to it.
class Registry {
 public:
  void add(const std::shared_ptr<PageMenuItem>& item) {
    // Entries whose items are gone are dropped on each add, so the list holds only live items plus
    // the new one.
    std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
    items_.push_back(item);
  }
  std::vector<std::shared_ptr<PageMenuItem>> with_id(const std::string& id) const {
    std::vector<std::shared_ptr<PageMenuItem>> out;
    // Several items may share an id, so every live match is returned.
    for (const auto& weak : items_)
      if (auto item = weak.lock(); item && item->id == id) out.push_back(item);
    return out;
  }

 private:
  std::vector<std::weak_ptr<PageMenuItem>> items_;
};

// The page's menus that trays show, after a change.
void refresh_trays(AppState& s) {
  // Each tray that shows a page menu gets a fresh native copy, since to_menu makes a snapshot;
  // trays without a page menu are left alone.
  for (auto& entry : s.trays)
    if (entry.page_menu) entry.native->set_menu(to_menu(*entry.page_menu));
}

class MenuPlugin : public Plugin {
 public:
  std::string name() const override { return "menu"; }

  // Adds one application-wide menu listener. It holds its own copy of the registry's shared
  // pointer, so the registry stays valid even after the plugin is destroyed.
  Status initialize(const App& app, const Json*) override {
    AppAccess::state(app)->menu_listeners.push_back([registry = registry_](const App& app, const MenuEvent& event) {
      auto items = registry->with_id(event.id);
      // Menu events of ids that the page never made are ignored here.
      if (items.empty()) return;
      // Check items flip before the trays are redrawn and the page is told, so both the trays and
      // the page see the new state; a failed emit is ignored.
      for (const auto& item : items)
        if (item->kind == Kind::Check) item->checked = !item->checked;
      refresh_trays(*AppAccess::state(app));
      (void)app.emit("kelbri://menu", Json{{"id", event.id}});
    });
    return {};
  }

  MenuPlugin() {
    // All these commands share one handler on the loop thread, where the trays live. A successful
    // command that may change a menu then redraws every tray's page menu.
    commands_.add_all(
        {"append",
         "create_default",
         "get",
         "insert",
         "is_checked",
         "is_enabled",
         "items",
         "new",
         "popup",
         "prepend",
         "remove",
         "remove_at",
         "set_accelerator",
         "set_as_app_menu",
         "set_as_help_menu_for_nsapp",
         "set_as_window_menu",
         "set_as_windows_menu_for_nsapp",
         "set_checked",
         "set_enabled",
         "set_icon",
         "set_text",
         "text"},
        CommandThread::Loop, [this](const Invoke& call, const std::string& command) {
          Result<Json> answer = run(call, command);
          // The read-only commands (get, items, text and the is_ ones) skip the redraw, and so
          // does any failed command.
          if (answer && command != "get" && command != "items" && command != "text" && !command.starts_with("is_"))
            refresh_trays(*AppAccess::state(call.app()));
          return answer;
        });
  }

  const CommandTable& commands() const override { return commands_; }

 private:
  Json describe(const App& app, const std::shared_ptr<PageMenuItem>& item) const {
    // Calls add every time it is used, so get, items and remove_at register the item in the
    // resource table again.
    return {{"rid", app.resources().add(item)}, {"id", item->id}, {"kind", kind_name(item->kind)}};
  }

  std::shared_ptr<PageMenuItem> make(Kind kind, std::string id) {
    // Shared by every MenuPlugin instance; because it is atomic, generated ids stay distinct
    // across threads. The first generated id is menu-1.
    static std::atomic<std::uint64_t> sequence{0};
    auto item = std::make_shared<PageMenuItem>();
    item->kind = kind;
    // An empty id, including the one from create_default, gets a generated one such as menu-1 or
    // menu-2.
    item->id = id.empty() ? "menu-" + std::to_string(++sequence) : std::move(id);
    registry_->add(item);
    return item;
  }

  // Puts the items of the resource ids `list` into `menu` at `at`, all or none.
  static Status insert_items(const ResourceTable& resources, PageMenuItem& menu, const Json& list, std::size_t at) {
    if (!list.is_array()) return fail("`items`, a list of resource ids");
    std::vector<std::shared_ptr<PageMenuItem>> added;
    // Every element is checked before anything is inserted, so one bad element leaves the menu
    // unchanged. The same item listed twice is inserted twice.
    for (const auto& value : list) {
      auto rid = rid_of(value);
      auto child = rid ? resources.get<PageMenuItem>(*rid) : nullptr;
      if (!child) return fail("`items`, a list of resource ids of menu items");
      // A top-level menu cannot be nested; only submenus and items can.
      if (child->kind == Kind::Menu) return fail("submenus and items in `items`, not menus");
      // Putting the menu into itself or into one of its own descendants would make a cycle, and
      // to_menu and contains would then recurse without end.
      if (contains(*child, &menu)) return fail("`items` without the menu itself or a menu that holds it");
      added.push_back(child);
    }
    // Every caller passes an at of no more than items.size(), so the iterator stays in range.
    menu.items.insert(menu.items.begin() + std::ptrdiff_t(at), added.begin(), added.end());
    return {};
  }

  Result<Json> run(const Invoke& call, const std::string& command) {
    App app = call.app();
    ResourceTable& resources = AppAccess::state(app)->resources;
    const Args args(call);
    auto bad = [&](std::string_view expected) { return args.expected(expected); };
    auto item_of = [&](const Json& value) -> std::shared_ptr<PageMenuItem> {
      auto rid = rid_of(value);
      return rid ? resources.get<PageMenuItem>(*rid) : nullptr;
    };

    // The windows here have no menu bar, and menus open only from a tray icon.
    if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") return Json(nullptr);
    if (command == "set_as_app_menu" || command == "set_as_window_menu")
      return fail("menu bars are not available: the client's windows have none");
    if (command == "popup") return fail("pop-up menus are not available: menus open from a tray icon only");
    // create_default gives an empty top-level menu with a generated id.
    if (command == "create_default") return describe(app, make(Kind::Menu, ""));  // empty on this system
    if (command == "new") return create(app, args);

    // Every remaining command works on the item that rid names.
    auto target = item_of(args["rid"]);
    if (!target) return bad("`rid`, the resource id of a menu or menu item");
    PageMenuItem& item = *target;
    // Example message: a Separator has no command append.
    auto wrong = [&] { return fail("a " + std::string(kind_name(item.kind)) + " has no command " + command); };

    if (command == "append" || command == "prepend" || command == "insert") {
      if (!is_menu(item)) return wrong();
      // prepend inserts at the front and append at the end; insert replaces this with its position
      // argument.
      std::size_t at = command == "append" ? item.items.size() : 0;
      if (command == "insert") {
        auto position = count_of(args["position"]);
        // position may equal the item count, which appends; one past it is refused.
        if (!position || *position > item.items.size()) return bad("`position`, from 0 to the number of items");
        at = std::size_t(*position);
      }
      // The insert error's text is returned through args.expected.
      if (Status added = insert_items(resources, item, args["items"], at); !added) return bad(added.error().message);
      return Json(nullptr);
    }
    if (command == "remove") {
      if (!is_menu(item)) return wrong();
      auto child = item_of(args["item"]);
      if (!child) return bad("`item`, the resource id of a menu item");
      // Matches by identity, not by id: only direct children are searched, and only the first
      // occurrence is removed.
      auto it = std::find(item.items.begin(), item.items.end(), child);
      if (it == item.items.end()) return fail("the item is not in this menu");
      item.items.erase(it);
      return Json(nullptr);
    }
    if (command == "remove_at") {
      if (!is_menu(item)) return wrong();
      auto position = count_of(args["position"]);
      if (!position) return bad("`position`");
      // A position past the end is not an error: it answers null and changes nothing.
      if (*position >= item.items.size()) return Json(nullptr);
      auto removed = item.items[std::size_t(*position)];
      item.items.erase(item.items.begin() + std::ptrdiff_t(*position));
      // The removed item is answered described, which registers it as a resource again.
      return describe(app, removed);
    }
    if (command == "items") {
      if (!is_menu(item)) return wrong();
      Json out = Json::array();
      for (const auto& child : item.items) out.push_back(describe(app, child));
      return out;
    }
    if (command == "get") {
      // get searches the whole tree below the menu, nested submenus included, and answers null
      // when no id matches.
      if (!is_menu(item)) return wrong();
      const Json& id = args["id"];
      if (!id.is_string()) return bad("`id`");
      auto found = find_id(item, id.get<std::string>());
      return found ? describe(app, found) : Json(nullptr);
    }

    // Submenus and normal, check and icon items carry a text and an enabled flag; menus and
    // separators do not.
    bool labelled = item.kind != Kind::Menu && item.kind != Kind::Separator;
    if (command == "text" || command == "set_text" || command == "is_enabled" || command == "set_enabled") {
      if (!labelled) return wrong();
      if (command == "text") return Json(item.text);
      if (command == "is_enabled") return Json(item.enabled);
      const char* key = command == "set_text" ? "text" : "enabled";
      const Json& value = args[key];
      if (command == "set_text" ? !value.is_string() : !value.is_boolean()) return bad("`" + std::string(key) + "`");
      // The conditional chooses which field to assign; both branches are cast to void so that
      // their types agree.
      command == "set_text" ? void(item.text = value.get<std::string>()) : void(item.enabled = value.get<bool>());
      return Json(nullptr);
    }
    if (command == "is_checked" || command == "set_checked") {
      if (item.kind != Kind::Check) return wrong();
      if (command == "is_checked") return Json(item.checked);
      const Json& checked = args["checked"];
      if (!checked.is_boolean()) return bad("`checked`, true or false");
      item.checked = checked.get<bool>();
      return Json(nullptr);
    }
    if (command == "set_accelerator") {
      // Only normal, check and icon items take an accelerator.
      if (!labelled || item.kind == Kind::Submenu) return wrong();
      const Json& accelerator = args["accelerator"];
      if (!accelerator.is_null() && !accelerator.is_string()) return bad("`accelerator`, a text or null");
      // null clears the accelerator.
      item.accelerator = accelerator.is_string() ? std::optional(accelerator.get<std::string>()) : std::nullopt;
      return Json(nullptr);
    }
    // set_icon
    if (item.kind != Kind::Icon) return wrong();
    const Json& icon = args["icon"];
    auto rid = rid_of(icon);
    auto image = rid ? resources.get<Image>(*rid) : nullptr;
    // null clears the icon; any other value must name an image resource, so an unknown rid is
    // refused rather than clearing it.
    if (!icon.is_null() && !image) return bad("`icon`, the resource id of an image, or null");
    // The image is copied into the item, so later changes to the resource do not reach it.
    item.icon = image ? std::optional<Image>(*image) : std::nullopt;
    return Json(nullptr);
  }

  Result<Json> create(const App& app, const Args& args) {
    // create reports its errors through args.invalid, not args.expected.
    auto bad = [&](std::string_view what) { return args.invalid(what); };
    const Json& kind_arg = args["kind"];
    // kind must be exactly one of the names in kKinds; a kind that is not a text never matches.
    auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                             [&](const auto& k) { return kind_arg.is_string() && kind_arg == k.first; });
    if (kind == std::end(kKinds))
      return bad("`kind` must be \"Menu\", \"Submenu\", \"MenuItem\", \"Check\", \"Icon\" or \"Separator\"");
    const Json& id = args["id"];
    const Json& text = args["text"];
    const Json& enabled = args["enabled"];
    const Json& checked = args["checked"];
    const Json& accelerator = args["accelerator"];
    // All optional fields are checked before anything is made, so one bad argument creates no
    // item.
    if (!id.is_null() && !id.is_string()) return bad("`id` must be a text");
    if (!text.is_null() && !text.is_string()) return bad("`text` must be a text");
    if ((!enabled.is_null() && !enabled.is_boolean()) || (!checked.is_null() && !checked.is_boolean()))
      return bad("`enabled` and `checked` must be true or false");
    if (!accelerator.is_null() && !accelerator.is_string()) return bad("`accelerator` must be a text");
    std::shared_ptr<Image> icon;
    // An icon is accepted here whatever the kind; only set_icon requires an Icon item.
    if (const Json& value = args["icon"]; !value.is_null()) {
      auto rid = rid_of(value);
      icon = rid ? app.resources().get<Image>(*rid) : nullptr;
      if (!icon) return bad("`icon` is not the resource id of an image");
    }

    auto item = make(kind->second, id.is_string() ? id.get<std::string>() : "");
    item->text = text.is_string() ? text.get<std::string>() : "";
    // enabled defaults to true and checked to false when they are absent.
    item->enabled = !enabled.is_boolean() || enabled.get<bool>();
    item->checked = checked.is_boolean() && checked.get<bool>();
    if (accelerator.is_string()) item->accelerator = accelerator.get<std::string>();
    if (icon) item->icon = *icon;
    Json out = describe(app, item);
    // Children are added only after the item has been registered as a resource, so a failure has
    // to close that resource again.
    if (const Json& items = args["items"]; !items.is_null()) {
      Status added = is_menu(*item) ? insert_items(AppAccess::state(app)->resources, *item, items, 0)
                                    : fail("`items` only with a menu or submenu");
      // The result of the close is ignored; the page gets the error about items.
      if (!added) {
        (void)app.resources().close(out["rid"].get<std::uint32_t>());
        return bad(added.error().message);
      }
    }
    return out;
  }

  // Shared with the menu listener, which keeps its own reference to it.
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  CommandTable commands_;
};

}  // namespace

std::unique_ptr<Plugin> menu_plugin() { return std::make_unique<MenuPlugin>(); }

}  // namespace shell
