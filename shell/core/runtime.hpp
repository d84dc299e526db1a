#pragma once
// The async task runtime: worker threads started on first use. A spawned task runs to its end
// whether or not its handle is kept.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class TaskHandle {
 public:
  TaskHandle() = default;
  // Blocks until the task has finished.
  void wait() const;
  bool finished() const;

 private:
  friend class Runtime;
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  TaskHandle spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::function<void()>, std::shared_ptr<TaskHandle::State>>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace shell
