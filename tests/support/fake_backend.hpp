/*
 * FakeBackend queues posted tasks under a mutex and runs them on whichever thread calls run, which
 * it then counts as the loop thread; quit stops new posts and ends the loop once the queue is
 * drained. create_window and create_tray seed a FakeWindow or FakeTray from the config and from
 * the backend's public fields, and keep raw pointers to the latest ones for tests while the shell
 * owns them. FakeWindow keeps its geometry consistent, adding the frame border to the outer size
 * and inner position only while decorated. Tests raise events through raise on a window or the
 * handlers a tray keeps.
 */
#pragma once
// A windowless backend for tests: a task queue run on the thread that calls run().
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/core/backend.hpp"
#include "shell/core/panic.hpp"

namespace shell::testing {

// Keeps the state that a real window reports and logs each operation in `ops`. Raises no
// events of its own: tests raise them with raise().
class FakeWindow : public NativeWindow {
 public:
  void show() override {
    log("show");
    visible = true;
  }
  void hide() override {
    log("hide");
    visible = false;
  }
  void set_focus() override {
    log("focus");
    // Focus holds only on a visible, unminimised window; the call is logged either way.
    focused = visible && !minimized;
  }
  // Messages for the page go to sent, not to ops.
  void send_to_page(const std::string& message) override { sent.push_back(message); }

  PhysicalSize inner_size() const override { return inner; }
  PhysicalSize outer_size() const override {
    // Example: inner 800x600 with border 8 while decorated gives an outer size of 816x616;
    // undecorated it stays 800x600.
    std::uint32_t b = decorated ? 2 * border : 0;
    return {inner.width + b, inner.height + b};
  }
  PhysicalPosition inner_position() const override {
    // One border is added on each axis: an outer position of (100, 50) with border 8 gives an
    // inner position of (108, 58).
    std::int32_t b = decorated ? std::int32_t(border) : 0;
    return {position.x + b, position.y + b};
  }
  PhysicalPosition outer_position() const override { return position; }
  double scale_factor() const override { return scale; }
  std::string title() const override { return window_title; }
  Theme theme() const override { return window_theme; }

  bool is_visible() const override { return visible; }
  bool is_focused() const override { return focused; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_decorated() const override { return decorated; }
  bool is_resizable() const override { return resizable; }
  bool is_maximizable() const override { return maximizable; }
  bool is_minimizable() const override { return minimizable; }
  bool is_closable() const override { return closable; }
  bool is_enabled() const override { return true; }
  bool is_always_on_top() const override { return always_on_top; }

  void set_size(PhysicalSize size) override {
    log("size:" + std::to_string(size.width) + "x" + std::to_string(size.height));
    inner = size;
  }
  void set_position(PhysicalPosition at) override {
    log("position:" + std::to_string(at.x) + "," + std::to_string(at.y));
    position = at;
  }
  void set_decorations(bool on) override {
    log(std::string("decorations:") + (on ? "on" : "off"));
    decorated = on;
  }
  void maximize() override {
    log("maximize");
    maximized = true;
  }
  void unmaximize() override {
    log("unmaximize");
    maximized = false;
  }
  void minimize() override {
    log("minimize");
    minimized = true;
  }
  void set_fullscreen(bool on) override {
    log(std::string("fullscreen:") + (on ? "on" : "off"));
    fullscreen = on;
  }
  void close() override {
    log("close");
    WindowEvent request{WindowEvent::Kind::CloseRequested};
    raise(request);
    // A handler that calls prevent_close, as hide_on_close does, stops the close here and no
    // Destroyed event follows.
    if (request.close_prevented) return;
    // Nothing after the raise below touches members, since the shell may have deleted this window
    // by then.
    WindowEvent destroyed{WindowEvent::Kind::Destroyed};
    raise(destroyed);  // the shell deletes this window here
  }
  void start_dragging() override { log("drag"); }

  std::vector<Monitor> monitors() const override { return screens; }
  std::optional<Monitor> current_monitor() const override {
    // Picks the first monitor whose rectangle holds the outer top-left corner, right and bottom
    // edges excluded; a window at (1920, 0) on a single 1920-wide monitor matches none and falls
    // back to the primary.
    for (const auto& m : screens)
      if (position.x >= m.position.x && position.y >= m.position.y &&
          position.x < m.position.x + std::int32_t(m.size.width) &&
          position.y < m.position.y + std::int32_t(m.size.height))
        return m;
    return primary_monitor();
  }
  std::optional<Monitor> primary_monitor() const override {
    // The first screen counts as the primary; an empty list gives nullopt.
    if (screens.empty()) return std::nullopt;
    return screens.front();
  }
  PhysicalPosition cursor_position() const override { return cursor; }
  void toggle_devtools() override { log("devtools"); }

  // Delivers `event` as the backend would; the callback is copied since it may delete this window.
  void raise(WindowEvent& event) {
    auto on_event = callbacks.on_event;
    on_event(event);
  }

  // True for a window made directly; create_window sets it false.
  bool visible = true;
  bool focused = false;
  bool maximized = false, minimized = false, fullscreen = false, decorated = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true, always_on_top = false;
  PhysicalSize inner{800, 600};
  PhysicalPosition position;  // outer
  std::uint32_t border = 0;   // frame thickness on each side while decorated
  double scale = 1;
  std::string window_title;
  Theme window_theme = Theme::Light;
  std::vector<Monitor> screens;
  PhysicalPosition cursor;
  // Each logged call in order, as strings such as "show" or "size:800x600".
  std::vector<std::string> ops;
  std::vector<std::string> sent;
  WindowCallbacks callbacks;
  // The webview setup passed to create_window, kept for tests to inspect.
  WebviewSetup webview;

 private:
  void log(std::string op) { ops.push_back(std::move(op)); }
};

// Keeps what the shell set and the handlers, so that tests can click; logs each setter in `ops`.
class FakeTray : public NativeTray {
 public:
  // Starts from the config; each setter then changes a field and logs to ops, so tests see the
  // first state and every change.
  FakeTray(const TrayConfig& config, std::function<void(const MenuEvent&)> on_menu,
           std::function<void(const TrayIconEvent&)> on_icon)
      : id(config.id),
        icon(config.icon),
        menu(config.menu),
        tooltip(config.tooltip),
        title(config.title),
        menu_on_left_click(config.menu_on_left_click),
        on_menu(std::move(on_menu)),
        on_icon(std::move(on_icon)) {}

  void set_icon(std::optional<Image> value) override {
    ops.push_back("icon");
    icon = std::move(value);
  }
  void set_menu(std::optional<Menu> value) override {
    ops.push_back("menu");
    menu = std::move(value);
  }
  void set_tooltip(std::optional<std::string> value) override {
    ops.push_back("tooltip");
    tooltip = std::move(value);
  }
  void set_title(std::optional<std::string> value) override {
    ops.push_back("title");
    title = std::move(value);
  }
  void set_visible(bool on) override {
    ops.push_back("visible");
    visible = on;
  }
  void set_show_menu_on_left_click(bool on) override {
    // Logged as "left".
    ops.push_back("left");
    menu_on_left_click = on;
  }

  std::string id;
  std::optional<Image> icon;
  std::optional<Menu> menu;
  std::optional<std::string> tooltip, title;
  bool menu_on_left_click;
  // Not taken from the config, so it starts true.
  bool visible = true;
  // The shell's handlers, which tests call to simulate clicks on the menu or icon.
  std::function<void(const MenuEvent&)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  std::vector<std::string> ops;
};

class FakeBackend : public Backend {
 public:
  // The constructing thread counts as the loop thread until run records its own.
  FakeBackend() : loop_thread_(std::this_thread::get_id()) {}

  bool post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      // After quit or close the task is dropped and false tells the caller.
      if (!accepting_) return false;
      queue_.push_back(std::move(task));
    }
    // Notifies after the lock is released, so the woken loop does not block on the mutex.
    cv_.notify_one();
    return true;
  }
  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  void run(std::function<void()> on_start, std::function<void()> on_end_request) override {
    loop_thread_ = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      // Stored under the mutex because request_end may read it from another thread.
      on_end_request_ = std::move(on_end_request);
    }
    // on_start runs before the loop and without the lock, so tasks it posts wait in the queue
    // until the loop starts.
    on_start();
    std::unique_lock lock(mutex_);
    // Tasks already queued when quit is set are still run by the inner loop before this check ends
    // the loop.
    while (!quit_) {
      // Wakes on a new task or on quit; the predicate covers spurious wakeups.
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      while (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while a task runs, so the task can post more tasks or call quit
        // without deadlocking.
        lock.unlock();
        guard(task);
        lock.lock();
      }
    }
  }
  void quit() override {
    std::lock_guard lock(mutex_);
    // Refusing posts in the same locked step as setting quit_ keeps any task from joining the
    // queue after the loop's last drain.
    accepting_ = false;
    quit_ = true;
    cv_.notify_all();
  }
  // With no end request stored, request_end later finds nothing to post.
  void run(std::function<void()> on_start) { run(std::move(on_start), {}); }

  // The system asks the program to end, as a signal does: the loop hears of it once.
  void request_end() {
    std::function<void()> request;
    {
      std::lock_guard lock(mutex_);
      // exchange clears the stored request, so only the first request_end posts it.
      request = std::exchange(on_end_request_, nullptr);
    }
    // Posted rather than called, so it runs on the loop thread; when posts are refused it is
    // dropped.
    if (request) post(std::move(request));
  }
  // Refuses further posts, as a loop that is shutting down does.
  void close() {
    std::lock_guard lock(mutex_);
    // Unlike quit, the loop keeps running and still drains what is queued; only new posts fail.
    accepting_ = false;
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config, const WebviewSetup& webview,
                                                      const Image&, WindowCallbacks callbacks) override {
    auto window = std::make_unique<FakeWindow>();
    window->visible = false;  // the shell shows it
    window->focused = false;
    window->maximized = config.maximized;
    window->fullscreen = config.fullscreen;
    window->decorated = config.decorations;
    window->resizable = config.resizable;
    window->maximizable = config.maximizable;
    window->minimizable = config.minimizable;
    window->closable = config.closable;
    window->always_on_top = config.always_on_top;
    window->window_title = config.title;
    if (config.theme) window->window_theme = *config.theme;
    // Logical size times scale, truncated by the cast: 1280x800 at scale 1.5 gives 1920x1200.
    if (config.inner_size)
      window->inner = {std::uint32_t(config.inner_size->width * scale),
                       std::uint32_t(config.inner_size->height * scale)};
    // Position, border, scale and monitors come from the backend's fields, so tests set them
    // before the shell creates the window.
    window->position = initial_position;
    window->border = frame_border;
    window->scale = scale;
    window->screens = monitors;
    window->callbacks = std::move(callbacks);
    window->webview = webview;
    // A raw pointer for tests; the unique_ptr returned below goes to the shell, which owns the
    // window and may delete it.
    last_window = window.get();
    last_config = config;
    return std::unique_ptr<NativeWindow>(std::move(window));
  }
  Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config,
                                                  std::function<void(const MenuEvent&)> on_menu,
                                                  std::function<void(const TrayIconEvent&)> on_icon) override {
    // Set by tests to make tray creation return an error.
    if (fail_tray) return fail("no tray host");
    last_tray = config;
    auto tray = std::make_unique<FakeTray>(config, std::move(on_menu), std::move(on_icon));
    last_native_tray = tray.get();
    return std::unique_ptr<NativeTray>(std::move(tray));
  }
  // Does nothing, so a restart leaves the test process running.
  void restart(const std::vector<std::string>&) override {}
  std::filesystem::path roaming_data_dir() const override { return roaming; }

  // What new windows start with.
  std::vector<Monitor> monitors{{"fake", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1}};
  PhysicalPosition initial_position;
  std::uint32_t frame_border = 0;
  double scale = 1;
  // Returned by roaming_data_dir; tests may point it elsewhere.
  std::filesystem::path roaming = "/tmp/kelbri-test-config";

  // The most recently created window, replaced on each creation.
  FakeWindow* last_window = nullptr;
  WindowConfig last_config;
  TrayConfig last_tray;
  FakeTray* last_native_tray = nullptr;  // owned by the shell: see AppState::trays
  bool fail_tray = false;

 private:
  std::thread::id loop_thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  // Cleared by quit and by close and never set true again, so after either one no post is
  // accepted.
  bool accepting_ = true;
  bool quit_ = false;
  std::function<void()> on_end_request_;
};

}  // namespace shell::testing
