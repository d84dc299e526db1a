#include "shell/core/invoke.hpp"

#include "shell/core/app_state.hpp"

namespace shell {

Invoke::Invoke(const App& app, std::string command, Json args, std::string window, std::string webview, bool local,
               std::string url, std::shared_ptr<Answer> answer)
    : command(std::move(command)), args(std::move(args)), window(std::move(window)), webview(std::move(webview)),
      local(local), url(std::move(url)), app_(AppAccess::state(app)), answer_(std::move(answer)) {}

App Invoke::app() const { return AppAccess::app(app_); }

void Invoke::on_loop(std::function<void()> task) const {
  if (app_->backend->on_loop_thread())
    task();
  else if (!app_->backend->post(std::move(task)))
    reject("the event loop no longer accepts messages");
}

}  // namespace shell
