/*
 * Window is a handle made of a label and the shared app state. Its operations run on the event
 * loop's thread: at once when already there, otherwise posted and looked up again by label when
 * they run. WindowBuilder fills a WindowConfig. build resolves its url against the front-end
 * location, gathers the page scripts and wires callbacks that hold only a weak reference to the
 * state. It then stores the native window under its label, lets plugins see it and shows it last.
 */
#include "shell/core/window.hpp"

#include "shell/core/app_state.hpp"
#include "shell/core/channel.hpp"
#include "shell/core/names.hpp"

namespace shell {
namespace {

// The invoke key goes into the shell's own page script only.
constexpr std::string_view kKeyPlaceholder = names::kKeyPlaceholder;

// The shell's own script always; a plugin's while that plugin is registered and wants it.
bool injected(const PageScript& script, const std::vector<std::unique_ptr<Plugin>>& plugins) {
  if (script.owner == kShellScript) return true;
  // The first plugin whose name matches decides; a script whose owner is not a registered plugin
  // is left out.
  for (const auto& plugin : plugins)
    if (plugin->name() == script.owner) return plugin->wants_page_script();
  return false;
}

}  // namespace

template <class Op>
Status Window::run(Op op) const {
  // Holding a copy keeps the state alive while the posted task waits.
  auto s = app_;
  if (s->backend->on_loop_thread()) {
    auto it = s->windows.find(label_);
    if (it == s->windows.end()) return fail("window not found: " + label_);
    op(*it->second);
    return {};
  }
  bool queued = s->backend->post([s, label = label_, op] {
    // A window destroyed between post and run is skipped without a word, and the caller has
    // already been told it succeeded.
    if (auto it = s->windows.find(label); it != s->windows.end()) op(*it->second);
  });
  // The GTK backend's post refuses tasks once quit has run.
  if (!queued) return fail("the event loop no longer accepts messages");
  return {};
}

Status Window::show() const {
  return run([](NativeWindow& w) { w.show(); });
}
Status Window::hide() const {
  return run([](NativeWindow& w) { w.hide(); });
}
Status Window::set_focus() const {
  return run([](NativeWindow& w) { w.set_focus(); });
}
Result<NativeWindow*> Window::native() const { return AppAccess::app(app_).native_window(label_); }

WindowBuilder::WindowBuilder(const App& app, std::string label, std::string url) : app_(AppAccess::state(app)) {
  config_.label = std::move(label);
  config_.url = std::move(url);
}

// Each setter moves its value into the config field of the same name and returns the builder for
// chaining.
#define KELBRI_SETTER(name, type, field)           \
  WindowBuilder& WindowBuilder::name(type value) { \
    config_.field = std::move(value);              \
    return *this;                                  \
  }
KELBRI_SETTER(title, std::string, title)
KELBRI_SETTER(resizable, bool, resizable)
KELBRI_SETTER(decorations, bool, decorations)
KELBRI_SETTER(shadow, bool, shadow)
KELBRI_SETTER(visible, bool, visible)
KELBRI_SETTER(focused, bool, focused)
KELBRI_SETTER(maximized, bool, maximized)
KELBRI_SETTER(fullscreen, bool, fullscreen)
KELBRI_SETTER(minimizable, bool, minimizable)
KELBRI_SETTER(maximizable, bool, maximizable)
KELBRI_SETTER(closable, bool, closable)
KELBRI_SETTER(always_on_top, bool, always_on_top)
KELBRI_SETTER(always_on_bottom, bool, always_on_bottom)
KELBRI_SETTER(transparent, bool, transparent)
KELBRI_SETTER(skip_taskbar, bool, skip_taskbar)
KELBRI_SETTER(icon, Image, icon)
KELBRI_SETTER(theme, std::optional<Theme>, theme)
#undef KELBRI_SETTER

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  config_.inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  config_.min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::max_inner_size(double width, double height) {
  config_.max_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
  config_.position = LogicalPosition{x, y};
  return *this;
}
WindowBuilder& WindowBuilder::center() {
  config_.center = true;
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string source, bool main_frame_only) {
  // These are kept in call order; build adds them after the global scripts.
  config_.init_scripts.push_back({std::move(source), main_frame_only});
  return *this;
}

Result<Window> WindowBuilder::build() {
  auto s = app_;
  // It fails here instead of posting, because it has to return the window at once.
  if (!s->backend->on_loop_thread()) return fail("windows are created on the event loop's thread");
  // Labels are unique. A duplicate fails before anything is created, so calling build twice fails
  // the second time.
  if (s->windows.contains(config_.label)) return fail("a window with label `" + config_.label + "` already exists");
  auto url = s->context.config.build.frontend.join(config_.url);
  if (!url) return url.error();

  WebviewSetup setup{url->text, {}};
  if (s->context.config.app.with_global_api) {
    for (const PageScript& entry : s->context.global_scripts) {
      if (!injected(entry, s->plugins)) continue;
      std::string script(entry.source);
      // Only the shell's own script gets the key, and only at the first placeholder found.
      if (entry.owner == kShellScript)
        if (auto at = script.find(kKeyPlaceholder); at != std::string::npos)
          script.replace(at, kKeyPlaceholder.size(), s->channel->invoke_key());
      // Global scripts always go into the top frame only.
      setup.scripts.push_back({std::move(script), true});
    }
  }
  for (const auto& script : config_.init_scripts) setup.scripts.push_back(script);

  // The callbacks live in the native window, which the state's window map owns. A strong reference
  // would keep the state alive through its own window, and once the state is gone the callbacks do
  // nothing.
  std::weak_ptr<AppState> weak = s;
  std::string label = config_.label;
  WindowCallbacks callbacks;
  callbacks.on_call = [weak](RawCall call) {
    if (auto st = weak.lock()) st->channel->receive(AppAccess::app(st), std::move(call));
  };
  callbacks.on_page = [weak, label](std::uint64_t page) {
    if (auto st = weak.lock()) st->channel->page_changed(label, page);
  };
  callbacks.on_event = [weak, label](WindowEvent& event) {
    auto st = weak.lock();
    if (!st) return;
    App app = AppAccess::app(st);
    Window window(st, label);
    for (auto& listener : st->window_listeners) listener(window, event);
    for (auto& plugin : st->plugins) plugin->on_window_event(app, window, event);
    // Listeners and plugins see Destroyed before the window leaves the map. labels is changed
    // under labels_mutex; windows is not.
    if (event.kind == WindowEvent::Kind::Destroyed) {
      st->windows.erase(label);
      std::lock_guard lock(st->labels_mutex);
      st->labels.erase(label);
    }
  };

  // The backend builds it hidden, so that plugins set its geometry and state before the window
  // manager first sees it: a window that opens maximised then knows its normal size, and
  // nothing jumps.
  auto native = s->backend->create_window(config_, setup, s->context.default_window_icon, std::move(callbacks));
  if (!native) return native.error();
  // w refers to the window now owned by the map, and it stays valid while the entry exists.
  NativeWindow& w = *s->windows.emplace(config_.label, std::move(native.value())).first->second;
  {
    std::lock_guard lock(s->labels_mutex);
    s->labels.insert(config_.label);
  }
  Window window(s, config_.label);
  App app = AppAccess::app(s);
  // Plugins run while the window is still hidden, as the comment above create_window needs.
  for (auto& plugin : s->plugins) plugin->on_window_created(app, window);
  // A plugin may already have shown it. Focus is given only when build does the showing.
  if (config_.visible && !w.is_visible()) {
    w.show();
    if (config_.focused) w.set_focus();
  }
  return window;
}

}  // namespace shell
