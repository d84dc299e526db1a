#pragma once
// The start-up steps after registration, apart so that tests can drive them.
#include <functional>
#include <memory>

#include "shell/core/app.hpp"

namespace app_lib {

// Runs `body` on the context-building thread (8 MiB stack) and waits for it. A panic there is
// reported on standard error and ends the process with 101.
shell::Context build_context_on_thread(std::function<shell::Context()> body);

// Builds the context, then the event loop's backend and the shell on it, and runs it; the
// process ends inside.
[[noreturn]] void start(shell::Builder& builder, std::function<shell::Context()> make_context,
                        std::function<std::unique_ptr<shell::Backend>()> make_backend);

}  // namespace app_lib
