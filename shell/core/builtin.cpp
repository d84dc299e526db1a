#include "shell/core/builtin.hpp"

#include <map>

#include "shell/core/app.hpp"
#include "shell/core/channel.hpp"

namespace shell {
namespace {

// A command area whose commands are not built yet: every admitted call answers "not found".
class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

const std::string* string_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Page listeners and page emits.
class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }

  bool handle(const Invoke& call, std::string_view command) override {
    App app = call.app();
    const std::string* event = string_arg(call.args, "event");
    if (command == "listen") {
      auto handler = call.args.find("handler");
      if (!event || handler == call.args.end() || !handler->is_number_unsigned())
        return call.reject("invalid args for command listen: expected `event` and `handler`"), true;
      auto id = app.shared()->channel->listen(call.webview, *event, handler->get<std::uint64_t>());
      id ? call.resolve(id.value()) : call.reject(id.error().message);
      return true;
    }
    if (command == "unlisten") {
      auto id = call.args.find("eventId");
      if (id == call.args.end() || !id->is_number_unsigned())
        return call.reject("invalid args for command unlisten: expected `eventId`"), true;
      app.shared()->channel->unlisten(call.webview, id->get<std::uint64_t>());
      call.resolve();
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      std::optional<std::string> target;
      if (command == "emit_to") {
        const std::string* label = string_arg(call.args, "target");
        if (!label) return call.reject("invalid args for command emit_to: expected `target`"), true;
        target = *label;
      }
      if (!event) return call.reject("invalid args for command " + std::string(command) + ": expected `event`"), true;
      Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
      std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
      // Emits from the page run on the async runtime, so their listeners run there too.
      app.spawn([call, name = *event, text = std::move(text), target = std::move(target)]() mutable {
        Status s = call.app().shared()->events.emit(std::move(name), std::move(text), std::move(target));
        s ? call.resolve() : call.reject(s.error().message);
      });
      return true;
    }
    return false;
  }
};

Json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
Json position_json(PhysicalPosition at) { return {{"x", at.x}, {"y", at.y}}; }

Json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name.empty() ? Json(nullptr) : Json(m->name)},
          {"position", position_json(m->position)},
          {"size", size_json(m->size)},
          {"workArea", {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}},
          {"scaleFactor", m->scale_factor}};
}

bool contains(const Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
         y < double(m.position.y) + m.size.height;
}

template <void (NativeWindow::*Op)()>
Result<Json> act(NativeWindow& w, const Json&) {
  (w.*Op)();
  return Json(nullptr);
}

void toggle_maximize(NativeWindow& w) { w.is_maximized() ? w.unmaximize() : w.maximize(); }

// The window commands a page may be granted, each on the window named by `label` (the calling
// window when absent). Loop thread only.
using WindowCommand = Result<Json> (*)(NativeWindow&, const Json& args);

const std::map<std::string_view, WindowCommand>& window_commands() {
  using W = NativeWindow&;
  using A = const Json&;
  static const std::map<std::string_view, WindowCommand> table = {
      // Windows here belong to no activity or scene.
      {"activity_name", [](W, A) -> Result<Json> { return Json(nullptr); }},
      {"scene_identifier", [](W, A) -> Result<Json> { return Json(nullptr); }},

      {"scale_factor", [](W w, A) -> Result<Json> { return Json(w.scale_factor()); }},
      {"inner_position", [](W w, A) -> Result<Json> { return position_json(w.inner_position()); }},
      {"outer_position", [](W w, A) -> Result<Json> { return position_json(w.outer_position()); }},
      {"inner_size", [](W w, A) -> Result<Json> { return size_json(w.inner_size()); }},
      {"outer_size", [](W w, A) -> Result<Json> { return size_json(w.outer_size()); }},
      {"title", [](W w, A) -> Result<Json> { return Json(w.title()); }},
      {"theme", [](W w, A) -> Result<Json> { return Json(w.theme() == Theme::Dark ? "dark" : "light"); }},
      {"cursor_position", [](W w, A) -> Result<Json> { return position_json(w.cursor_position()); }},

      {"is_fullscreen", [](W w, A) -> Result<Json> { return Json(w.is_fullscreen()); }},
      {"is_minimized", [](W w, A) -> Result<Json> { return Json(w.is_minimized()); }},
      {"is_maximized", [](W w, A) -> Result<Json> { return Json(w.is_maximized()); }},
      {"is_focused", [](W w, A) -> Result<Json> { return Json(w.is_focused()); }},
      {"is_decorated", [](W w, A) -> Result<Json> { return Json(w.is_decorated()); }},
      {"is_resizable", [](W w, A) -> Result<Json> { return Json(w.is_resizable()); }},
      {"is_maximizable", [](W w, A) -> Result<Json> { return Json(w.is_maximizable()); }},
      {"is_minimizable", [](W w, A) -> Result<Json> { return Json(w.is_minimizable()); }},
      {"is_closable", [](W w, A) -> Result<Json> { return Json(w.is_closable()); }},
      {"is_visible", [](W w, A) -> Result<Json> { return Json(w.is_visible()); }},
      {"is_enabled", [](W w, A) -> Result<Json> { return Json(w.is_enabled()); }},
      {"is_always_on_top", [](W w, A) -> Result<Json> { return Json(w.is_always_on_top()); }},

      {"current_monitor", [](W w, A) -> Result<Json> { return monitor_json(w.current_monitor()); }},
      {"primary_monitor", [](W w, A) -> Result<Json> { return monitor_json(w.primary_monitor()); }},
      {"available_monitors",
       [](W w, A) -> Result<Json> {
         Json out = Json::array();
         for (const auto& m : w.monitors()) out.push_back(monitor_json(m));
         return out;
       }},
      {"monitor_from_point",
       [](W w, A args) -> Result<Json> {
         auto x = args.find("x"), y = args.find("y");
         if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number())
           return fail("invalid args for command monitor_from_point: expected numbers `x` and `y`");
         for (const auto& m : w.monitors())
           if (contains(m, x->get<double>(), y->get<double>())) return monitor_json(m);
         return Json(nullptr);
       }},

      {"show", act<&NativeWindow::show>},
      {"hide", act<&NativeWindow::hide>},
      {"set_focus", act<&NativeWindow::set_focus>},
      {"maximize", act<&NativeWindow::maximize>},
      {"unmaximize", act<&NativeWindow::unmaximize>},
      {"minimize", act<&NativeWindow::minimize>},
      {"start_dragging", act<&NativeWindow::start_dragging>},
      {"close", act<&NativeWindow::close>},  // the window may be gone afterwards
      {"toggle_maximize",
       [](W w, A) -> Result<Json> {
         toggle_maximize(w);
         return Json(nullptr);
       }},
      // A title bar's double click: only a window that may be resized and maximised.
      {"internal_toggle_maximize",
       [](W w, A) -> Result<Json> {
         if (w.is_resizable() && w.is_maximizable()) toggle_maximize(w);
         return Json(nullptr);
       }},
  };
  return table;
}

class WindowPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }

  bool handle(const Invoke& call, std::string_view command) override {
    auto found = window_commands().find(command);
    if (found == window_commands().end() && command != "get_all_windows") return false;
    WindowCommand op = found == window_commands().end() ? nullptr : found->second;
    call.on_loop([call, name = std::string(command), op] { run(call.app(), call, name, op); });
    return true;
  }

 private:
  static void run(const App& app, const Invoke& call, std::string_view command, WindowCommand op) {
    if (!op) {  // get_all_windows
      Json labels = Json::array();
      for (const auto& window : app.windows()) labels.push_back(window.label());
      return call.resolve(std::move(labels));
    }
    std::string label = call.window;
    if (auto arg = call.args.find("label"); arg != call.args.end() && !arg->is_null()) {
      if (!arg->is_string())
        return call.reject("invalid args for command " + std::string(command) + ": `label` must be a text");
      label = arg->get<std::string>();
    }
    auto& windows = app.shared()->windows;
    auto it = windows.find(label);
    if (it == windows.end()) return call.reject("window not found: " + label);
    Result<Json> answer = op(*it->second, call.args);
    answer ? call.resolve(std::move(answer.value())) : call.reject(answer.error().message);
  }
};

// What the page may ask about the application itself.
class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }

  bool handle(const Invoke& call, std::string_view command) override {
    const Context& ctx = call.app().context();
    if (command == "name") return call.resolve(ctx.package.name), true;
    if (command == "version") return call.resolve(ctx.package.version), true;
    if (command == "identifier") return call.resolve(ctx.config.identifier), true;
    if (command == acl::kToolkitVersionCommand) return call.resolve(std::string(kShellVersion)), true;
    if (command == "supports_multiple_windows") return call.resolve(true), true;
    if (command == "bundle_type") return call.resolve(ctx.bundle_type ? Json(*ctx.bundle_type) : Json(nullptr)), true;
    // Back-button listeners belong to mobile systems: accepted, never called.
    if (command == "register_listener" || command == "remove_listener") return call.resolve(), true;
    return false;
  }
};

// Closing resources the page holds.
class ResourcesPlugin : public Plugin {
 public:
  std::string name() const override { return "resources"; }

  bool handle(const Invoke& call, std::string_view command) override {
    if (command != "close") return false;
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_unsigned())
      return call.reject("invalid args for command close: expected `rid`"), true;
    auto id = rid->get<std::uint64_t>();
    if (id > UINT32_MAX || !call.app().shared()->resources.close(std::uint32_t(id)))
      return call.reject("resource id " + std::to_string(id) + " is invalid"), true;
    call.resolve();
    return true;
  }
};

}  // namespace

const Json& arg(const Json& args, const char* key) {
  static const Json null;
  if (!args.is_object()) return null;
  auto it = args.find(key);
  return it == args.end() ? null : *it;
}

std::optional<std::uint64_t> count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::uint64_t(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint32_t> rid_of(const Json& value) {
  auto n = count_of(value);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return std::uint32_t(*n);
}

void reject_args(const Invoke& call, std::string_view command, std::string_view expected) {
  call.reject("invalid args for command " + std::string(command) + ": expected " + std::string(expected));
}

std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(path_plugin());
  out.push_back(std::make_unique<EventPlugin>());
  out.push_back(std::make_unique<WindowPlugin>());
  out.push_back(webview_plugin());
  out.push_back(std::make_unique<AppPlugin>());
  out.push_back(std::make_unique<ResourcesPlugin>());
  out.push_back(image_plugin());
  out.push_back(menu_plugin());
  out.push_back(tray_plugin());
  out.push_back(std::make_unique<NamedPlugin>("channel"));
  return out;
}

}  // namespace shell
