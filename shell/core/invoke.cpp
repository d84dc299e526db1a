#include "shell/core/invoke.hpp"

#include "shell/core/app.hpp"

namespace shell {

App Invoke::app() const { return App(app_); }

void Invoke::on_loop(std::function<void()> task) const {
  if (app_->backend->on_loop_thread())
    task();
  else if (!app_->backend->post(std::move(task)))
    reject("the event loop no longer accepts messages");
}

}  // namespace shell
