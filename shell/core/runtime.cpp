#include "shell/core/runtime.hpp"

#include "shell/core/panic.hpp"

namespace shell {

void TaskHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->done; });
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Tasks still running when the process ends end with it.
  for (auto& worker : workers_) worker.detach();
}

TaskHandle Runtime::spawn(std::function<void()> task) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>();
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(task), handle.state_);
    // Tasks may block on the network, so a busy pool grows instead of queueing behind them.
    if (idle_ < queue_.size()) workers_.emplace_back([this] { work(); });
  }
  cv_.notify_one();
  return handle;
}

void Runtime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto [task, state] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // A task that panics ends alone, as a worker of an async runtime does; the report goes to stderr.
    try {
      task();
    } catch (const std::exception& e) {
      write_stderr_line(e.what());
    }
    {
      std::lock_guard done(state->mutex);
      state->done = true;
    }
    state->cv.notify_all();
    lock.lock();
  }
}

}  // namespace shell
