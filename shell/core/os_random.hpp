#pragma once
// The system's secure random generator.
// Each operating system implements it in its own folder (shell/linux/os_random.cpp).
#include <cstdint>
#include <span>

#include "shell/core/result.hpp"

namespace shell::os {

// Fills `out` with random bytes fit for keys; fails only if the generator is unavailable.
Status random_bytes(std::span<std::uint8_t> out);

}  // namespace shell::os
