#pragma once
#include "shell/core/acl.hpp"

namespace kelbri::config {

// The permission catalogue of the shell's command areas and plugins, as compiled in.
shell::acl::Catalogue build_catalogue();

}  // namespace kelbri::config
