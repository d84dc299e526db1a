// The page's window commands.
#include <map>

#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

Json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
Json position_json(PhysicalPosition at) { return {{"x", at.x}, {"y", at.y}}; }

Json monitor_json(const std::optional<Monitor>& m) {
  // A missing monitor becomes JSON null.
  if (!m) return nullptr;
  // An empty monitor name is sent as null instead of "".
  return {{"name", m->name.empty() ? Json(nullptr) : Json(m->name)},
          {"position", position_json(m->position)},
          {"size", size_json(m->size)},
          {"workArea", {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}},
          {"scaleFactor", m->scale_factor}};
}

// The rectangle is half-open, and sums are widened to double. For a monitor at x 0 with width
// 1920, x 1919.5 is inside and 1920 is not, so a point on a shared edge belongs to the right or
// lower neighbour.
bool contains(const Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
         y < double(m.position.y) + m.size.height;
}

// act turns any no-argument NativeWindow member into a command that ignores its arguments and
// answers null.
template <void (NativeWindow::*Op)()>
Result<Json> act(NativeWindow& w, const Args&) {
  (w.*Op)();
  return Json(nullptr);
}

// The action taken depends on the window's current maximized state.
void toggle_maximize(NativeWindow& w) { w.is_maximized() ? w.unmaximize() : w.maximize(); }

// The window commands a page may be granted, each on the window named by `label` (the calling
// window when absent). Loop thread only.
using WindowCommand = Result<Json> (*)(NativeWindow&, const Args& args);

// The map is built once and shared; each name becomes a command of the window plugin.
const std::map<std::string_view, WindowCommand>& window_commands() {
  using W = NativeWindow&;
  using A = const Args&;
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
         // Monitors are listed in the order w.monitors() returns them.
         Json out = Json::array();
         for (const auto& m : w.monitors()) out.push_back(monitor_json(m));
         return out;
       }},
      {"monitor_from_point",
       [](W w, A args) -> Result<Json> {
         // x and y may be any JSON numbers, integer or not, and are read as doubles.
         const Json &x = args["x"], &y = args["y"];
         if (!x.is_number() || !y.is_number()) return args.expected("numbers `x` and `y`");
         for (const auto& m : w.monitors())
           if (contains(m, x.get<double>(), y.get<double>())) return monitor_json(m);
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
         // Otherwise the double click does nothing, and null is still answered.
         if (w.is_resizable() && w.is_maximizable()) toggle_maximize(w);
         return Json(nullptr);
       }},
  };
  return table;
}

class WindowPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }

  const CommandTable& commands() const override {
    static const CommandTable table = [] {
      // get_all_windows takes no label and lists the label of each window the application holds.
      CommandTable t = {{"get_all_windows", CommandThread::Loop, [](const Invoke& call) -> Result<Json> {
                           Json labels = Json::array();
                           for (const auto& window : call.app().windows()) labels.push_back(window.label());
                           return labels;
                         }}};
      for (const auto& [name, op] : window_commands())
        t.add({std::string(name), CommandThread::Loop, [op = op](const Invoke& call) { return run(call, op); }});
      return t;
    }();
    return table;
  }

 private:
  static Result<Json> run(const Invoke& call, WindowCommand op) {
    Args args(call);
    std::string label = call.window;
    // An absent or null `label` means the calling window; any other non-text is rejected.
    if (const Json& named = args["label"]; !named.is_null()) {
      if (!named.is_string()) return args.invalid("`label` must be a text");
      label = named.get<std::string>();
    }
    // A label with no native window returns native_window's own error.
    auto window = call.app().native_window(label);
    if (!window) return window.error();
    // The operation receives the window and the same arguments, for commands such as
    // monitor_from_point.
    return op(**window, args);
  }
};

}  // namespace

std::unique_ptr<Plugin> window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace shell
