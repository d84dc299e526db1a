#pragma once
// A page call as the command channel hands it to a command, and the handle that answers it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/core/json.hpp"
#include "shell/core/result.hpp"

namespace shell {

class App;

// The one-shot answer of a call. Safe to settle from any thread; only the first answer counts.
// An answer let go unsettled rejects the call: "command <name> ended without an answer".
class Answer {
 public:
  Answer(std::string command, std::function<void(bool ok, Json value)> deliver)
      : command_(std::move(command)), deliver_(std::move(deliver)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer();

  bool settle(bool ok, Json value) {
    if (used_.exchange(true)) return false;
    deliver_(ok, std::move(value));
    return true;
  }
  bool settled() const { return used_; }

 private:
  std::string command_;
  std::function<void(bool, Json)> deliver_;
  std::atomic<bool> used_{false};
};

// Settles a call's answer; copies share it. The channel holds it for table commands; a deferred
// command keeps it until its callback answers.
class Reply {
 public:
  explicit Reply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}

  void resolve(Json value = nullptr) const { answer_->settle(true, std::move(value)); }
  void reject(std::string text) const { answer_->settle(false, Json(std::move(text))); }
  // The value, or the error's text as the refusal.
  void settle(Result<Json> result) const {
    result ? resolve(std::move(result).value()) : reject(result.error().message);
  }
  bool answered() const { return answer_->settled(); }

 private:
  std::shared_ptr<Answer> answer_;
};

class Invoke {
 public:
  Invoke(const App& app, std::string command, Json args, std::string window, std::string webview, bool local,
         std::string url);

  std::string command;  // as invoked: "plugin:<name>|<command>" or the program's own name
  Json args;
  std::string window;
  std::string webview;
  bool local;
  std::string url;  // the calling frame's address

  // Injected value "app".
  App app() const;
  // Injected value "state": the managed value of type T, or the shell's text for a type not managed.
  template <class T>
  Result<T*> state() const;

 private:
  std::shared_ptr<struct AppState> app_;
};

}  // namespace shell
