/*
 * Maps a bundle property onto a table entry: a string by name lookup, a number by comparing it as
 * a double with each entry's value. So 2.0 matches 2, while 2.5 matches none and falls back.
 * Unknown names and other types fall back silently.
 */
#include "runtime/EnumConverter.h"

#include <cmath>

#include "runtime/Log.h"

namespace runtime {

std::optional<long long> convertEnum(const foundation::Value& value, const EnumTable& table, long long fallback,
                                     const std::string& typeName) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    auto it = table.find(value.get<std::string>());
    return it == table.end() ? fallback : it->second;
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    for (auto& [name, entry] : table)
      if (static_cast<double>(entry) == number) return entry;
    std::string allowed;
    for (auto& [name, entry] : table) allowed += (allowed.empty() ? "" : ", ") + std::to_string(entry);
    // The log shows integers exactly, other finite numbers as dumped, and infinities or NaN by a
    // phrase. The allowed values follow the table's name order.
    std::string shown = value.is_number_integer() ? std::to_string(value.get<long long>())
                        : std::isfinite(number)    ? value.dump()
                                                   : "a non-finite number";
    logInfo("Invalid " + typeName + " '" + shown + "'. should be one of: " + allowed);
    return fallback;
  }
  return fallback;
}

}  // namespace runtime
