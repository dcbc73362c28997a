#pragma once
// Converts a bundle's property to one value of a table of named numbers: a name
// of the table, or a number that is one of its values. Anything else becomes the
// fallback; a number outside the table is also logged at information level.
// Null (or missing) converts to nothing, so the view keeps its own default.
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace runtime {

using EnumTable = std::map<std::string, long long>;

std::optional<long long> convertEnum(const foundation::Value& value, const EnumTable& table, long long fallback,
                                     const std::string& typeName);

}  // namespace runtime
