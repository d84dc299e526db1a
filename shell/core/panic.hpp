#pragma once
// Unrecoverable errors. A panic unwinds to the nearest boundary (a loop dispatch, a thread body),
// which writes its message to standard error and ends the process with code 101.
#include <functional>
#include <stdexcept>
#include <string>

namespace shell {

inline constexpr int kPanicExitCode = 101;

struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(const std::string& message);

// Writes one line to standard error.
void write_stderr_line(const std::string& line);

// Ends the process at once with `code`, flushing standard streams but running no exit handlers.
[[noreturn]] void end_process(int code);

// Runs `fn`; an exception escaping it is a panic: reported, and the process ends with 101.
void guard(const std::function<void()>& fn) noexcept;

}  // namespace shell
