#pragma once
// Readings of loosely typed values (from the bundle or a property list) the way
// Foundation's number and string objects answer them. A null value counts as
// absent everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace foundation {

// Absent, or null.
inline bool isAbsent(const Value* value) { return value == nullptr || value->is_null(); }
// The value under the key of an object, or null when the key is missing, holds null or `object` is no object.
const Value* valueForKey(const Value& object, const std::string& key);

// A text's Boolean: true when, after leading white space, an optional sign and
// leading zeros, it begins with "Y", "y", "T", "t" or a digit 1 to 9.
bool textBoolValue(std::string_view text);
// A text's integer: leading white space, an optional sign, then digits; saturates at the 64-bit range.
int64_t textIntegerValue(std::string_view text);
// A double's 64-bit integer: truncated toward zero, saturated at the range, NaN as 0.
int64_t saturatedInteger(double value);

// Booleans as they are, numbers as "not zero", texts by the text rule, anything
// else false; nullopt when absent.
std::optional<bool> boolValue(const Value* value);
// Integers as they are, doubles and texts saturated, Booleans as 0 or 1, anything else 0; nullopt when absent.
std::optional<int64_t> integerValue(const Value* value);
// The text when the value is one.
std::optional<std::string> stringValue(const Value* value);

}  // namespace foundation
