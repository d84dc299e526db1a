/*
 * Raises panics as Panic exceptions, and in guard catches whatever escapes a callable, writes its
 * message to standard error and ends the process with kPanicExitCode.
 */
#include "shell/core/panic.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

void panic(const std::string& message) { throw Panic(message); }

void write_stderr_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips exit handlers and static destructors, so the explicit flushes above are all that
  // reaches the streams.
  std::_Exit(code);
}

void guard(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    write_stderr_line(e.what());
    end_process(kPanicExitCode);
  } catch (...) {
    write_stderr_line("panic with a non-standard exception");
    end_process(kPanicExitCode);
  }
}

}  // namespace shell
