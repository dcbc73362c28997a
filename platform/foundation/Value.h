#pragma once
// Values that cross between native code and the bundle, and property-list values.
#include <nlohmann/json.hpp>

namespace foundation {
using Value = nlohmann::json;
}
