#pragma once
#include "shell/core/acl.hpp"

namespace kelbri::config {

// The catalogue and the grant that the main window's page permissions resolve to.
// The grant was resolved when the program was built; this only lays it down.
shell::acl::Authority build_command_authority();

}  // namespace kelbri::config
