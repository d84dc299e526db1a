#pragma once
// A page call as the command channel hands it to a plugin or to the program's dispatcher.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/core/json.hpp"
#include "shell/core/result.hpp"

namespace shell {

class App;

// The one-shot answer of a call. Safe to settle from any thread; only the first answer counts.
class Answer {
 public:
  explicit Answer(std::function<void(bool ok, Json value)> deliver) : deliver_(std::move(deliver)) {}
  bool settle(bool ok, Json value) {
    if (used_.exchange(true)) return false;
    deliver_(ok, std::move(value));
    return true;
  }
  bool settled() const { return used_; }

 private:
  std::function<void(bool, Json)> deliver_;
  std::atomic<bool> used_{false};
};

class Invoke {
 public:
  Invoke(const App& app, std::string command, Json args, std::string window, std::string webview, bool local,
         std::string url, std::shared_ptr<Answer> answer);

  std::string command;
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

  // Runs `task` on the loop thread, at once when called there; rejects the call when the loop
  // takes no more work.
  void on_loop(std::function<void()> task) const;

  void resolve(Json value = nullptr) const { answer_->settle(true, std::move(value)); }
  void reject(std::string text) const { answer_->settle(false, Json(std::move(text))); }
  bool answered() const { return answer_->settled(); }

 private:
  std::shared_ptr<struct AppState> app_;
  std::shared_ptr<Answer> answer_;
};

}  // namespace shell
