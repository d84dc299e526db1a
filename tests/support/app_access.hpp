#pragma once
// The tests' one way to the application's internal state.
#include "shell/core/app_state.hpp"

namespace shell::testing {

inline AppState& state_of(const App& app) { return *AppAccess::state(app); }

}  // namespace shell::testing
