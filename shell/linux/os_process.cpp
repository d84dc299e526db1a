#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "shell/core/cmdline.hpp"
#include "shell/core/os.hpp"

namespace shell::os {
namespace {

Error errno_error(int code = errno) { return os_error(std::error_code(code, std::system_category())); }

// Runs in the forked grandchild: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(int report_fd, char* const* argv) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  execvp(argv[0], argv);
  const int code = errno;
  (void)!::write(report_fd, &code, sizeof code);
  _exit(127);
}

}  // namespace

// The file is made executable for the user (it is usually an installer just written) and
// `parameters` becomes its arguments as a Windows program would receive them. A double fork
// in a new session detaches the program; a close-on-exec pipe reports a failed exec.
Status open_with_parameters(const std::filesystem::path& file, std::string_view parameters) {
  // A bare name is looked up in PATH, like a Windows program name; only a path is touched.
  struct stat st {};
  if (file.has_parent_path() && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR)) {
    if (chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) return errno_error();
  }

  std::vector<std::string> args = split_windows_command_line(parameters);
  args.insert(args.begin(), file.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno_error();
  const pid_t middle = fork();
  if (middle < 0) {
    const int code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return errno_error(code);
  }
  if (middle == 0) {
    ::close(report[0]);
    setsid();
    const pid_t child = fork();
    if (child == 0) exec_child(report[1], argv.data());
    if (child < 0) {
      const int code = errno;
      (void)!::write(report[1], &code, sizeof code);
    }
    _exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t n;
  while ((n = read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof code)) return errno_error(code);
  return {};
}

}  // namespace shell::os
