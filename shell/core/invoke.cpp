#include "shell/core/invoke.hpp"

#include "shell/core/app.hpp"

namespace shell {

Answer::~Answer() {
  if (used_) return;
  // Delivering may post to the loop; a destructor lets nothing escape.
  try {
    settle(false, Json("command " + command_ + " ended without an answer"));
  } catch (...) {
  }
}

App Invoke::app() const { return App(app_); }

}  // namespace shell
