#include "shell/core/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "shell/core/os.hpp"

namespace shell::os {

// getrandom(2) blocks only until the kernel's generator is first seeded.
Status random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(std::error_code(errno, std::system_category()));
    }
    done += std::size_t(n);
  }
  return {};
}

}  // namespace shell::os
