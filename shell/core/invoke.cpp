/*
 * Builds a call holding a shared handle on the application state, and rejects any answer that is
 * destroyed without being settled.
 */
#include "shell/core/invoke.hpp"

#include "shell/core/app_state.hpp"

namespace shell {

Invoke::Invoke(const App& app, std::string command, Json args, std::string window, std::string webview, bool local,
               std::string url)
    : command(std::move(command)),
      args(std::move(args)),
      window(std::move(window)),
      webview(std::move(webview)),
      local(local),
      url(std::move(url)),
      app_(AppAccess::state(app)) {}

Answer::~Answer() {
  if (used_) return;
  // Delivering may post to the loop; a destructor lets nothing escape.
  try {
    // For example, a command `open` whose every Reply is dropped is rejected with "command open
    // ended without an answer".
    settle(false, Json("command " + command_ + " ended without an answer"));
  } catch (...) {
  }
}

App Invoke::app() const { return AppAccess::app(app_); }

}  // namespace shell
