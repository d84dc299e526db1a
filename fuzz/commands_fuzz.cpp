// libFuzzer target: the page commands of the shell's own window, menu, tray, image and path
// areas, on the windowless test backend. Each input line is a page message, read by the command
// channel's decoder, e.g. {"cmd":"plugin:menu|new","key":"k","args":{"kind":"Menu"}}, and handed
// to its area as the channel does once the call is admitted. The cmd "click" with args {"id"}
// clicks that menu item in every tray. Each input gets a new application with one window "main".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/channel.hpp"
#include "shell/core/page_menu.hpp"
#include "tests/support/app_access.hpp"
#include "tests/support/fake_backend.hpp"

#include "fuzz/check.hpp"

namespace {

using namespace shell;
using testing::FakeBackend;
using testing::FakeTray;
using testing::FakeWindow;

using fuzz::check;

// The argument `key` of a call, null when absent.
const Json& arg(const Json& args, const char* key) { return Args({}, args)[key]; }

const std::set<std::string_view> kAreas = {"window", "menu", "tray", "image", "path"};

struct Reply {
  bool answered = false;
  bool ok = false;
  Json value;
};

class Session {
 public:
  Session() {
    auto backend = std::make_unique<FakeBackend>();
    Context ctx;
    ctx.config.identifier = "com.kelbri.fuzz";
    ctx.config.build.frontend = Url::parse("https://service.test/").value();
    app_.emplace(Builder().build(std::move(ctx), std::move(backend)).value());
    check(WindowBuilder(*app_, "main", "/").build().ok(), "the window opens");
  }

  // Runs one page message; false when it is not one for the areas under test.
  void run_line(std::string_view line) {
    auto message = decode_message(line);
    if (!message) return;
    if (message->cmd == "click") return click(message->args);
    std::string_view name = message->cmd;
    if (!name.starts_with("plugin:")) return;
    name.remove_prefix(7);
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) return;
    const std::string area(name.substr(0, bar)), command(name.substr(bar + 1));
    if (!kAreas.contains(area)) return;
    if (area == "image" && command == "from_path") return;  // reads the file system
    const Json args = message->args;

    const Snapshot before = snapshot(args);
    const Reply reply = call(area, command, args);
    if (!reply.answered) return;
    if (!reply.ok) {
      check(reply.value.is_string() && !reply.value.get_ref<const std::string&>().empty(), "a refusal is a text");
      check(snapshot(args) == before, "a refused command changes nothing");
    }
    note_rids(reply.value);
    check_acyclic();
    if (reply.ok) check_answer(area, command, args, reply.value);
  }

 private:
  Reply call(const std::string& area, const std::string& command, Json args) {
    auto reply = std::make_shared<Reply>();
    const std::string name = "plugin:" + area + "|" + command;
    const Command* found = find_command(*app_, name);
    if (found) {
      auto answer = std::make_shared<Answer>(name, [reply](bool ok, Json value) {
        check(!reply->answered, "a call is answered once");
        reply->answered = true;
        reply->ok = ok;
        reply->value = std::move(value);
      });
      run_command(*found, Invoke(*app_, name, std::move(args), "main", "main", true, "https://service.test/"),
                  shell::Reply(std::move(answer)));
    }
    // On the loop thread every command of these areas answers before it returns.
    check(bool(found) == reply->answered, "a known command is answered at once, an unknown one not at all");
    if (reply->answered) {
      try {
        (void)reply->value.dump();
      } catch (const Json::exception&) {
        check(false, "an answer is valid JSON text (UTF-8)");
      }
    }
    return *reply;
  }

  void click(const Json& args) {
    const Json& id = args.contains("id") ? args["id"] : Json();
    if (!id.is_string()) return;
    std::vector<std::function<void(const MenuEvent&)>> handlers;
    for (auto& entry : testing::state_of(*app_).trays)
      handlers.push_back(static_cast<FakeTray&>(*entry.native).on_menu);
    for (auto& on_menu : handlers) on_menu(MenuEvent{id.get<std::string>()});
    check_acyclic();
  }

  // What a refused command must leave as it was: the native calls made so far, the menu items
  // and trays it names.
  struct Snapshot {
    std::size_t native_ops = 0;
    std::size_t trays = 0;
    Json menus;
    bool operator==(const Snapshot&) const = default;
  };

  Json describe(const PageMenuItem& item, int depth = 0) const {
    Json out = {{"id", item.id},
                {"kind", int(item.kind)},
                {"text", item.text},
                {"enabled", item.enabled},
                {"checked", item.checked},
                {"accelerator", item.accelerator ? Json(*item.accelerator) : Json()},
                {"icon", item.icon.has_value()}};
    Json items = Json::array();
    for (const auto& child : item.items) items.push_back(depth < 4 ? describe(*child, depth + 1) : Json(child->id));
    out["items"] = std::move(items);
    return out;
  }

  Snapshot snapshot(const Json& args) const {
    Snapshot s;
    auto& state = testing::state_of(*app_);
    for (const auto& [label, window] : state.windows) s.native_ops += static_cast<FakeWindow&>(*window).ops.size();
    for (const auto& entry : state.trays) s.native_ops += static_cast<FakeTray&>(*entry.native).ops.size();
    s.trays = state.trays.size();
    s.menus = Json::array();
    for (const char* key : {"rid", "item"}) {
      auto rid = rid_of(arg(args, key));
      if (auto item = rid ? state.resources.get<PageMenuItem>(*rid) : nullptr) s.menus.push_back(describe(*item));
    }
    return s;
  }

  void note_rids(const Json& value) {
    if (value.is_object()) {
      if (auto rid = value.find("rid"); rid != value.end() && rid->is_number_unsigned())
        rids_.insert(rid->get<std::uint32_t>());
    } else if (value.is_array()) {
      for (const auto& v : value) note_rids(v);
    }
  }

  // No menu holds itself, however deep: a menu shown in a tray is walked to its end.
  void check_acyclic() const {
    std::map<const PageMenuItem*, int> colour;  // 1 on the current path, 2 done
    auto visit = [&](auto& self, const PageMenuItem& item) -> void {
      int& c = colour[&item];
      check(c != 1, "no menu holds itself");
      if (c == 2) return;
      c = 1;
      for (const auto& child : item.items) self(self, *child);
      colour[&item] = 2;
    };
    for (std::uint32_t rid : rids_)
      if (auto item = app_->resources().get<PageMenuItem>(rid)) visit(visit, *item);
  }

  Json answer_of(const std::string& area, const std::string& command, Json args) {
    const Reply r = call(area, command, std::move(args));
    check(r.answered && r.ok, "a follow-up query answers");
    return r.value;
  }

  void check_answer(const std::string& area, const std::string& command, const Json& args, const Json& value) {
    if (area == "path" && (command == "normalize" || command == "join")) {
      check(value.is_string(), "a path is a text");
      const Json again = answer_of("path", "normalize", {{"path", value}});
      check(again == value, "a normal path is its own normal form");
    }
    if (area == "image" && command == "new") {
      check(value.is_number_unsigned(), "a new image is a resource id");
      const Json size = answer_of("image", "size", {{"rid", value}});
      check(size["width"] == arg(args, "width") && size["height"] == arg(args, "height"), "an image keeps its size");
      check(answer_of("image", "rgba", {{"rid", value}}) == arg(args, "rgba"), "an image keeps its pixels");
    }
    if (area == "menu" && (command == "append" || command == "prepend" || command == "insert")) {
      const Json items = answer_of("menu", "items", {{"rid", arg(args, "rid")}});
      check(items.is_array() && items.size() >= arg(args, "items").size(), "inserted items are in the menu");
      note_rids(items);
    }
  }

  std::optional<App> app_;
  std::set<std::uint32_t> rids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Session session;
  for (int n = 0; !input.empty() && n < 64; ++n) {
    const std::size_t end = input.find('\n');
    session.run_line(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  return 0;
}
