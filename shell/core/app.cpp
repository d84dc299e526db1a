/*
 * Implements the App handle over shared AppState, its weak counterpart, the Builder that assembles
 * that state, and the orderly exit. Builder gathers commands, plugins, window listeners and the
 * setup hook into the state; build then installs the backend, a command channel keyed with a
 * random hex string and an event sink that forwards events to that channel, and initializes
 * built-in plugins before the added ones. run hands the backend a setup callback and a session-end
 * callback, then ends the process with the stored exit code. Exit requests are posted to the loop,
 * where finish_exit runs its work only once.
 */
#include "shell/core/app.hpp"

#include <future>

#include "shell/core/app_state.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/channel.hpp"
#include "shell/core/os_random.hpp"
#include "shell/core/panic.hpp"

namespace shell {
namespace {

// Sixteen bytes from the system's random source, each written as two lowercase hex digits, make a
// 32-character key; without that source the program panics.
std::string random_key() {
  std::uint8_t bytes[16];  // 128 bits
  if (!os::random_bytes(bytes)) panic("the system's secure random generator is unavailable");
  std::string hex;
  // b >> 4 picks the high digit and b & 15 the low one: 0xA7 becomes "a7".
  for (std::uint8_t b : bytes) hex += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
  return hex;
}

void finish_exit(const std::shared_ptr<AppState>& s, int code) {
  // exchange returns the previous flag, so only the first call goes on; a later exit request
  // returns here and the first code stays.
  if (s->exiting.exchange(true)) return;
  s->exit_code = code;
  App app = AppAccess::app(s);
  // The exit event: plugins save what they keep (window state) while the windows still exist.
  for (auto& plugin : s->plugins) plugin->on_exit(app);
  // Whatever a listener holds goes with it.
  s->events.clear_listeners();
  s->backend->quit();
}

}  // namespace

// ---- App

const Context& App::context() const { return s_->context; }
const std::vector<std::string>& App::args() const { return s_->args; }
StateStore& App::store() const { return s_->state; }
ResourceTable& App::resources() const { return s_->resources; }

std::vector<Plugin*> App::plugins() const {
  std::vector<Plugin*> out;
  for (const auto& plugin : s_->plugins) out.push_back(plugin.get());
  return out;
}

TaskHandle App::spawn(std::function<void()> task) const { return s_->runtime.spawn(std::move(task)); }
bool App::post(std::function<void()> task) const { return s_->backend->post(std::move(task)); }
bool App::on_loop_thread() const { return s_->backend->on_loop_thread(); }
WeakApp App::weak() const { return WeakApp(s_); }

std::optional<App> WeakApp::lock() const {
  if (auto state = s_.lock()) return AppAccess::app(std::move(state));
  return std::nullopt;
}

Status App::emit(std::string event, const Json& payload) const {
  return s_->events.emit(std::move(event), payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The wrapper holds the state weakly, so a listener kept in the state's own bus does not keep the
// state alive; once the state is gone, the call is skipped.
Result<ListenerId> App::listen(std::string event, AppEventListener listener) const {
  // The bus lives in the state: its listeners hold the state weakly.
  return s_->events.listen(std::move(event),
                           [weak = std::weak_ptr<AppState>(s_), listener = std::move(listener)](const Event& e) {
                             if (auto state = weak.lock()) listener(AppAccess::app(std::move(state)), e);
                           });
}

void App::unlisten(ListenerId id) const { s_->events.unlisten(id); }

std::optional<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(s_->labels_mutex);
  // Only the label set is read, under labels_mutex, so any thread may ask; the returned Window
  // carries the state and the label.
  if (!s_->labels.contains(std::string(label))) return std::nullopt;
  return Window(s_, std::string(label));
}

Result<NativeWindow*> App::native_window(std::string_view label) const {
  // The windows map is read without a lock, so it is only touched from the loop thread.
  if (!on_loop_thread()) return fail("native windows are used on the event loop's thread");
  auto it = s_->windows.find(label);
  if (it == s_->windows.end()) return fail("window not found: " + std::string(label));
  return it->second.get();
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(s_->labels_mutex);
  std::vector<Window> out;
  for (const auto& label : s_->labels) out.push_back(Window(s_, label));
  return out;
}

void App::exit(int code) const {
  auto s = s_;
  // Posting lets plugins run on_exit on the loop thread; when the loop refuses the task, the
  // windows are hidden and the process ends at once with the code, without on_exit.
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
  // On the loop thread the windows are hidden directly; waiting here for a posted task would block
  // the very loop that must run it.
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
        for (const auto& window : AppAccess::app(s).windows()) (void)window.hide();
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
          App app = AppAccess::app(s);
          if (Status st = s->setup(app); !st)
            panic("Failed to setup app: error encountered during setup hook: " + st.error().message);
        });
      },
      // Ending the session is an orderly exit, as quitting is.
      [weak = std::weak_ptr<AppState>(s)] {
        if (auto state = weak.lock()) AppAccess::app(state).exit(0);
      });
  end_process(s->exit_code);
}

// ---- Builder

Builder::Builder() : s_(std::make_shared<AppState>()) {}

StateStore& Builder::store() { return s_->state; }

Builder& Builder::commands(CommandTable commands) {
  s_->commands = std::move(commands);
  return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  // A plugin whose name is already present replaces the earlier one in its place.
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
  App app = AppAccess::app(s);
  s->events.set_sink([weak = std::weak_ptr<AppState>(s)](const Event& event) {
    if (auto st = weak.lock()) st->channel->deliver(AppAccess::app(st), event);
  });

  // Built-in plugins come first, then the added ones in order of addition; plugins_ is emptied of
  // its moved-from pointers.
  s->plugins = builtin_plugins();
  for (auto& plugin : plugins_) s->plugins.push_back(std::move(plugin));
  plugins_.clear();
  for (auto& plugin : s->plugins) {
    // Plugins initialize in that order and the first failure stops the build, naming the plugin;
    // those before it remain initialized.
    if (Status st = plugin->initialize(app, s->context.config.plugin_settings(plugin->name())); !st)
      return fail("failed to initialize plugin `" + plugin->name() + "`: " + st.error().message);
  }
  return app;
}

}  // namespace shell
