// The running instance through a named mutex and a hidden hand-off window.
//
// The first start creates the mutex and, on a thread of its own, a window of a known class and
// title. A later start finds the mutex taken, finds the window and sends it WM_COPYDATA, which
// blocks until the window's procedure returns; the procedure returns once the handler has
// answered, so the sender waits until the message has been handled.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/core/os_instance.hpp"
#include "shell/windows/text.hpp"

namespace shell::os {
namespace {

constexpr int kAttempts = 3;
constexpr UINT kStop = WM_APP;                         // posted to the window's thread
constexpr std::chrono::milliseconds kLookAgain{50};    // while the running instance has no window yet
constexpr std::chrono::milliseconds kRetryPause{100};  // after a refusal, longer after each

// One message's answer; dropped unanswered, it is a refusal.
class Pending {
 public:
  void answer(bool handled) {
    {
      std::lock_guard lock(mutex_);
      if (answer_) return;
      answer_ = handled;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> answer_;
};

struct Answer {
  explicit Answer(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { pending->answer(false); }
  std::shared_ptr<Pending> pending;
};

// The window's creation data: hands each message to the handler and waits for the answer.
class Receiver {
 public:
  explicit Receiver(CopyDataHandler handler) : handler_(std::move(handler)) {}

  bool deliver(CopyData message) {
    auto pending = std::make_shared<Pending>();
    {
      std::lock_guard lock(mutex_);
      if (closing_) return false;
      current_ = pending;
    }
    auto answer = std::make_shared<Answer>(pending);
    handler_(std::move(message), [answer](bool handled) { answer->pending->answer(handled); });
    answer.reset();
    const bool handled = pending->wait();
    std::lock_guard lock(mutex_);
    current_.reset();
    return handled;
  }

  // Refuses the message being handled and every later one.
  void close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (current_) current_->answer(false);
  }

 private:
  CopyDataHandler handler_;
  std::mutex mutex_;
  std::shared_ptr<Pending> current_;
  bool closing_ = false;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      return 0;
    case WM_COPYDATA: {
      auto* receiver = reinterpret_cast<Receiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // Tags are 32-bit: a wider one is no message of ours.
      if (!receiver || !data || data->dwData > std::numeric_limits<std::uint32_t>::max()) return 1;
      CopyData copy{std::uint32_t(data->dwData), {}};
      if (data->lpData && data->cbData > 0) {
        const auto* first = static_cast<const std::uint8_t*>(data->lpData);
        copy.bytes.assign(first, first + data->cbData);
      }
      return receiver->deliver(std::move(copy)) ? 1 : 0;
    }
    case WM_DESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The mutex and the hand-off window with the thread that runs it.
class WindowInstance final : public InstanceLock {
 public:
  WindowInstance(HANDLE mutex, std::wstring window_class, std::wstring title, CopyDataHandler handler)
      : mutex_(mutex), class_(std::move(window_class)), title_(std::move(title)), receiver_(std::move(handler)) {}

  ~WindowInstance() override {
    receiver_.close();
    // The mutex first: a start refused meanwhile tries again and becomes the running instance.
    ReleaseMutex(mutex_);  // fails harmlessly when released on another thread than the owner
    CloseHandle(mutex_);
    if (thread_.joinable()) {
      PostThreadMessageW(thread_id_, kStop, 0, 0);
      thread_.join();
    }
    UnregisterClassW(class_.c_str(), GetModuleHandleW(nullptr));
  }

  // Returns once the window exists, or could not be made: the instance then has none.
  void start() {
    std::promise<DWORD> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { run(started); });
    thread_id_ = ready.get();
  }

 private:
  void run(std::promise<DWORD>& started) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = class_.c_str();
    RegisterClassExW(&window_class);
    HWND window =
        CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, class_.c_str(),
                        title_.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, module, &receiver_);
    if (window) SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    started.set_value(GetCurrentThreadId());
    if (!window) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (!message.hwnd && message.message == kStop) {
        DestroyWindow(window);  // its WM_DESTROY ends the loop
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  HANDLE mutex_;
  std::wstring class_;
  std::wstring title_;
  Receiver receiver_;
  std::thread thread_;
  DWORD thread_id_ = 0;
};

enum class Send { Handled, Refused, TimedOut };

Send send(HWND window, const CopyData& message, std::chrono::milliseconds timeout) {
  COPYDATASTRUCT data{};
  data.dwData = message.tag;
  data.cbData = DWORD(message.bytes.size());
  data.lpData = const_cast<std::uint8_t*>(message.bytes.data());
  using Rep = std::chrono::milliseconds::rep;
  const auto ms = UINT(std::clamp<Rep>(timeout.count(), 1, std::numeric_limits<UINT>::max() - 1));
  DWORD_PTR answer = 0;
  SetLastError(0);
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, ms, &answer))
    return answer ? Send::Handled : Send::Refused;
  // Otherwise the window went away with its owner, which frees the mutex.
  return GetLastError() == ERROR_TIMEOUT ? Send::TimedOut : Send::Refused;
}

std::string duration_text(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " s";
  return std::to_string(timeout.count()) + " ms";
}

}  // namespace

InstanceClaim claim_instance(const InstanceNames& names, const CopyData& message, CopyDataHandler handler,
                             std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const std::wstring lock = win::widen(names.lock);
  const std::wstring window_class = win::widen(names.receiver_class);
  const std::wstring title = win::widen(names.receiver_title);
  const auto failed = [](std::string reason) {
    return InstanceClaim{InstanceClaim::Outcome::Failed, nullptr, std::move(reason)};
  };
  const std::string waited = duration_text(timeout);
  // A running instance that refuses (it is exiting) or vanishes during the call frees the
  // mutex: try again to become the running instance.
  int refusals = 0;
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, lock.c_str());
    if (!mutex) return {};  // no way to tell
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      auto instance = std::make_unique<WindowInstance>(mutex, window_class, title, std::move(handler));
      instance->start();
      return {InstanceClaim::Outcome::Running, std::move(instance), {}};
    }
    CloseHandle(mutex);  // not ours: holding it would keep the name alive after its owner
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    HWND window = FindWindowW(window_class.c_str(), title.c_str());
    if (!window) {
      // Its owner is between making the mutex and its window: look again, for a while.
      if (left.count() <= 0) return failed("the running instance has no hand-off window after " + waited);
      std::this_thread::sleep_for(std::min(kLookAgain, left));
      continue;
    }
    if (left.count() <= 0) return failed("the running instance did not answer within " + waited);
    switch (send(window, message, left)) {
      case Send::Handled: return {InstanceClaim::Outcome::HandedOff, nullptr, {}};
      case Send::TimedOut: return failed("the running instance did not answer within " + waited);
      case Send::Refused:
        if (++refusals == kAttempts)
          return failed("the running instance refused the hand-off " + std::to_string(refusals) + " times");
        std::this_thread::sleep_until(std::min(Clock::now() + kRetryPause * refusals, deadline));
        break;
    }
  }
}

}  // namespace shell::os
