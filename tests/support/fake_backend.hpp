#pragma once
// A windowless backend for tests: a task queue run on the thread that calls run().
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/core/backend.hpp"
#include "shell/core/panic.hpp"

namespace shell::testing {

class FakeWindow : public NativeWindow {
 public:
  void show() override { visible = true; }
  void hide() override { visible = false; }
  void set_focus() override { focused = visible; }
  void send_to_page(const std::string& message) override { sent.push_back(message); }

  bool visible = true;
  bool focused = false;
  std::vector<std::string> sent;
  WindowCallbacks callbacks;
  WebviewSetup webview;
};

class FakeBackend : public Backend {
 public:
  FakeBackend() : loop_thread_(std::this_thread::get_id()) {}

  bool post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      if (!accepting_) return false;
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }
  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  void run(std::function<void()> on_start) override {
    loop_thread_ = std::this_thread::get_id();
    on_start();
    std::unique_lock lock(mutex_);
    while (!quit_) {
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      while (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        guard(task);
        lock.lock();
      }
    }
  }
  void quit() override {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    quit_ = true;
    cv_.notify_all();
  }
  // Refuses further posts, as a loop that is shutting down does.
  void close() {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config, const WebviewSetup& webview,
                                                      const Image&, WindowCallbacks callbacks) override {
    auto window = std::make_unique<FakeWindow>();
    window->visible = config.visible;
    window->callbacks = std::move(callbacks);
    window->webview = webview;
    last_window = window.get();
    last_config = config;
    return std::unique_ptr<NativeWindow>(std::move(window));
  }
  Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config, std::function<void(const MenuEvent&)>,
                                                  std::function<void(const TrayIconEvent&)>) override {
    if (fail_tray) return fail("no tray host");
    last_tray = config;
    return std::make_unique<NativeTray>();
  }
  void restart(const std::vector<std::string>&) override {}
  std::filesystem::path roaming_data_dir() const override { return "/tmp/kelbri-test-config"; }

  FakeWindow* last_window = nullptr;
  WindowConfig last_config;
  TrayConfig last_tray;
  bool fail_tray = false;

 private:
  std::thread::id loop_thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool accepting_ = true;
  bool quit_ = false;
};

}  // namespace shell::testing
