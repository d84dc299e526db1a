/*
 * Fills the whole span from the system random generator, in chunks no larger than ULONG can count,
 * and stops at the first failure.
 */
#include "shell/core/os_random.hpp"

#include <windows.h>
// after <windows.h>
#include <bcrypt.h>

#include <system_error>

#include "shell/core/os.hpp"

namespace shell::os {

Status random_bytes(std::span<std::uint8_t> out) {
  // At most ULONG bytes per call.
  while (!out.empty()) {
    const ULONG n = out.size() > 0x10000000 ? 0x10000000 : ULONG(out.size());
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS means failure; the bytes filled so far stay as they are.
    if (status < 0) return os_error(std::error_code(int(status), std::system_category()));
    out = out.subspan(n);
  }
  return {};
}

}  // namespace shell::os
