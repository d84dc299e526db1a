#include "shell/core/app.hpp"

#include <unistd.h>

#include <atomic>
#include <future>

#include "shell/core/builtin.hpp"
#include "shell/core/channel.hpp"
#include "shell/core/names.hpp"
#include "shell/core/os_random.hpp"
#include "shell/core/panic.hpp"

namespace shell {
namespace {

std::string random_key() {
  std::uint8_t bytes[16];  // 128 bits
  if (!os::random_bytes(bytes)) panic("the system's secure random generator is unavailable");
  std::string hex;
  for (std::uint8_t b : bytes) hex += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
  return hex;
}

void finish_exit(const std::shared_ptr<AppState>& s, int code) {
  if (s->exiting.exchange(true)) return;
  s->exit_code = code;
  App app(s);
  // The exit event: plugins save what they keep (window state) while the windows still exist.
  for (auto& plugin : s->plugins) plugin->on_exit(app);
  s->backend->quit();
}

// The invoke key goes into the shell's own page script only.
constexpr std::string_view kKeyPlaceholder = names::kKeyPlaceholder;

}  // namespace

App Invoke::app() const { return App(app_); }

void Invoke::on_loop(std::function<void()> task) const {
  if (app_->backend->on_loop_thread())
    task();
  else if (!app_->backend->post(std::move(task)))
    reject("the event loop no longer accepts messages");
}

// ---- App

Status App::emit(std::string event, const Json& payload) const {
  return s_->events.emit(std::move(event), payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<ListenerId> App::listen(std::string event, EventListener listener) const {
  return s_->events.listen(std::move(event), std::move(listener));
}

void App::unlisten(ListenerId id) const { s_->events.unlisten(id); }

std::optional<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(s_->labels_mutex);
  if (!s_->labels.contains(std::string(label))) return std::nullopt;
  return Window(s_, std::string(label));
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(s_->labels_mutex);
  std::vector<Window> out;
  for (const auto& label : s_->labels) out.emplace_back(s_, label);
  return out;
}

void App::exit(int code) const {
  auto s = s_;
  if (!s->backend->post([s, code] { finish_exit(s, code); })) {
    cleanup_before_exit();
    end_process(code);
  }
}

void App::restart() const {
  cleanup_before_exit();
  s_->backend->restart(s_->args);
  end_process(0);
}

void App::cleanup_before_exit() const {
  if (on_loop_thread()) {
    for (const auto& window : windows()) (void)window.hide();
    return;
  }
  // From another thread: the windows are gone from the screen before this returns, unless the
  // loop cannot take the request or stays busy for long.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto s = s_;
  if (!post([s, done] {
        for (const auto& window : App(s).windows()) (void)window.hide();
        done->set_value();
      }))
    return;
  finished.wait_for(std::chrono::seconds(2));
}

std::filesystem::path App::app_config_dir() const {
  return s_->backend->roaming_data_dir() / s_->context.config.identifier;
}

void App::run() {
  auto s = s_;
  s->backend->run(
      [s] {
        guard([&] {
          if (!s->setup) return;
          App app(s);
          if (Status st = s->setup(app); !st)
            panic("Failed to setup app: error encountered during setup hook: " + st.error().message);
        });
      },
      // Ending the session is an orderly exit, as quitting is.
      [weak = std::weak_ptr<AppState>(s)] {
        if (auto state = weak.lock()) App(state).exit(0);
      });
  end_process(s->exit_code);
}

// ---- Windows

template <class Op>
Status Window::run(Op op) const {
  auto s = app_;
  if (s->backend->on_loop_thread()) {
    auto it = s->windows.find(label_);
    if (it == s->windows.end()) return fail("window not found: " + label_);
    op(*it->second);
    return {};
  }
  bool queued = s->backend->post([s, label = label_, op] {
    if (auto it = s->windows.find(label); it != s->windows.end()) op(*it->second);
  });
  if (!queued) return fail("the event loop no longer accepts messages");
  return {};
}

Status Window::show() const { return run([](NativeWindow& w) { w.show(); }); }
Status Window::hide() const { return run([](NativeWindow& w) { w.hide(); }); }
Status Window::set_focus() const { return run([](NativeWindow& w) { w.set_focus(); }); }

WindowBuilder::WindowBuilder(const App& app, std::string label, std::string url) : app_(app.shared()) {
  config_.label = std::move(label);
  config_.url = std::move(url);
}

#define KELBRI_SETTER(name, type, field)          \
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
  config_.init_scripts.push_back({std::move(source), main_frame_only});
  return *this;
}

Result<Window> WindowBuilder::build() {
  auto s = app_;
  if (!s->backend->on_loop_thread()) return fail("windows are created on the event loop's thread");
  if (s->windows.contains(config_.label)) return fail("a window with label `" + config_.label + "` already exists");
  auto url = s->context.config.build.frontend.join(config_.url);
  if (!url) return url.error();

  WebviewSetup setup{url->text, {}};
  if (s->context.config.app.with_global_api) {
    for (std::size_t i = 0; i < s->context.global_scripts.size(); ++i) {
      std::string script(s->context.global_scripts[i]);
      if (i == 0)
        if (auto at = script.find(kKeyPlaceholder); at != std::string::npos)
          script.replace(at, kKeyPlaceholder.size(), s->channel->invoke_key());
      setup.scripts.push_back({std::move(script), true});
    }
  }
  for (const auto& script : config_.init_scripts) setup.scripts.push_back(script);

  std::weak_ptr<AppState> weak = s;
  std::string label = config_.label;
  WindowCallbacks callbacks;
  callbacks.on_call = [weak](RawCall call) {
    if (auto st = weak.lock()) st->channel->receive(App(st), std::move(call));
  };
  callbacks.on_page = [weak, label](std::uint64_t page) {
    if (auto st = weak.lock()) st->channel->page_changed(label, page);
  };
  callbacks.on_event = [weak, label](WindowEvent& event) {
    auto st = weak.lock();
    if (!st) return;
    App app(st);
    Window window(st, label);
    for (auto& listener : st->window_listeners) listener(window, event);
    for (auto& plugin : st->plugins) plugin->on_window_event(app, window, event);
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
  NativeWindow& w = *s->windows.emplace(config_.label, std::move(native.value())).first->second;
  {
    std::lock_guard lock(s->labels_mutex);
    s->labels.insert(config_.label);
  }
  Window window(s, config_.label);
  App app(s);
  for (auto& plugin : s->plugins) plugin->on_window_created(app, window);
  if (config_.visible && !w.is_visible()) {
    w.show();
    if (config_.focused) w.set_focus();
  }
  return window;
}

// ---- Menus and tray

Result<MenuItem> MenuItem::with_id(const App&, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator) {
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<Menu> Menu::with_items(const App&, std::vector<MenuItem> items) { return Menu{std::move(items)}; }

TrayIconBuilder::TrayIconBuilder() {
  static std::atomic<std::uint64_t> sequence{0};
  config_.id = std::to_string(getpid()) + "-" + std::to_string(sequence++);
}
TrayIconBuilder::TrayIconBuilder(std::string id) { config_.id = std::move(id); }
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  config_.menu = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool on) {
  config_.menu_on_left_click = on;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::icon(Image icon) {
  config_.icon = std::move(icon);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  config_.tooltip = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::title(std::string text) {
  config_.title = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(std::function<void(const App&, const MenuEvent&)> handler) {
  config_.on_menu_event = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_tray_icon_event(std::function<void(const App&, const TrayIconEvent&)> handler) {
  config_.on_tray_icon_event = std::move(handler);
  return *this;
}

Status TrayIconBuilder::build(const App& app) {
  auto s = app.shared();
  std::weak_ptr<AppState> weak = s;
  for (const auto& entry : s->trays)
    if (entry.id == config_.id) return fail("a tray icon with id `" + config_.id + "` already exists");
  auto on_menu = [weak](const MenuEvent& e) {
    auto st = weak.lock();
    if (!st) return;
    auto listeners = st->menu_listeners;  // a listener may add another
    for (const auto& listener : listeners) listener(App(st), e);
  };
  auto on_icon = [weak, handler = config_.on_tray_icon_event](const TrayIconEvent& e) {
    if (auto st = weak.lock(); st && handler) handler(App(st), e);
  };
  auto tray = s->backend->create_tray(config_, std::move(on_menu), std::move(on_icon));
  if (!tray) return tray.error();
  s->trays.push_back({config_.id, std::move(tray.value()), nullptr});
  if (config_.on_menu_event) s->menu_listeners.push_back(config_.on_menu_event);
  return {};
}

// ---- Builder

Builder::Builder() : s_(std::make_shared<AppState>()) {}

Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  s_->dispatcher = std::move(dispatcher);
  return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  for (auto& existing : plugins_)
    if (existing->name() == plugin->name()) {
      existing = std::move(plugin);
      return *this;
    }
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::on_window_event(WindowListener listener) {
  s_->window_listeners.push_back(std::move(listener));
  return *this;
}

Builder& Builder::setup(SetupFn setup) {
  s_->setup = std::move(setup);
  return *this;
}

Builder& Builder::args(std::vector<std::string> args) {
  s_->args = std::move(args);
  return *this;
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  auto s = s_;
  s->context = std::move(context);
  if (!backend) return fail("no windowing backend: cannot open a display");
  s->backend = std::move(backend);
  s->channel = std::make_unique<CommandChannel>(random_key());
  App app(s);
  s->events.set_sink([weak = std::weak_ptr<AppState>(s)](const Event& event) {
    if (auto st = weak.lock()) st->channel->deliver(App(st), event);
  });

  s->plugins = builtin_plugins();
  for (auto& plugin : plugins_) s->plugins.push_back(std::move(plugin));
  plugins_.clear();
  for (auto& plugin : s->plugins) {
    if (Status st = plugin->initialize(app, s->context.config.plugin_settings(plugin->name())); !st)
      return fail("failed to initialize plugin `" + plugin->name() + "`: " + st.error().message);
  }
  return app;
}

}  // namespace shell
