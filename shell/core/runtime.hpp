#pragma once
// The async task runtime: worker threads started on first use. A spawned task runs to its end
// whether or not its handle is kept.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Idle workers end; a task still running finishes on its own, or ends with the process.
  ~Runtime();

  TaskHandle spawn(std::function<void()> task);

 private:
  // Shared with the workers, which may outlive the runtime.
  struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<std::function<void()>, std::shared_ptr<TaskHandle::State>>> queue;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Pool> pool);

  std::shared_ptr<Pool> pool_;
};

}  // namespace shell
