#include "shell/core/runtime.hpp"

#include <thread>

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

Runtime::Runtime() : pool_(std::make_shared<Pool>()) {}

Runtime::~Runtime() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
  }
  pool_->cv.notify_all();
}

TaskHandle Runtime::spawn(std::function<void()> task) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>();
  {
    std::lock_guard lock(pool_->mutex);
    pool_->queue.emplace_back(std::move(task), handle.state_);
    // Tasks may block on the network, so a busy pool grows instead of queueing behind them.
    if (pool_->idle < pool_->queue.size()) {
      ++pool_->idle;  // counted idle from its start, so that one spawn starts one worker
      std::thread(work, pool_).detach();
    }
  }
  pool_->cv.notify_one();
  return handle;
}

void Runtime::work(std::shared_ptr<Pool> pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    pool->cv.wait(lock, [&] { return pool->stopping || !pool->queue.empty(); });
    if (pool->stopping) return;
    --pool->idle;
    auto [task, state] = std::move(pool->queue.front());
    pool->queue.pop_front();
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
    ++pool->idle;
  }
}

}  // namespace shell
