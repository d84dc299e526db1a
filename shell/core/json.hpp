#pragma once
#include <nlohmann/json.hpp>

namespace shell {
// Ordered so that objects keep the order in which members were written.
using Json = nlohmann::ordered_json;
}  // namespace shell
