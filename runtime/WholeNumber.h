#pragma once
// Numbers from the bundle are doubles. Where a whole number is needed (exit codes,
// tags, ids, counts, indexes), this is the one conversion: NaN, infinities, a
// fraction and a value outside the target's range are "not a valid integer", never
// a cast with an undefined result.
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

#include "platform/foundation/Value.h"

namespace runtime {

inline constexpr const char* kNotAValidInteger = "not a valid integer";

template <std::integral Int>
std::optional<Int> wholeNumber(double value, Int minimum = std::numeric_limits<Int>::min(),
                               Int maximum = std::numeric_limits<Int>::max()) {
  if (!std::isfinite(value) || value != std::trunc(value)) return std::nullopt;
  // Compared as doubles: both limits are exact or rounded outward, and the cast below
  // happens only for a value strictly inside a range the double can hold.
  if (value < static_cast<double>(minimum) || value > static_cast<double>(maximum)) return std::nullopt;
  if (value >= std::ldexp(1.0, std::numeric_limits<Int>::digits)) return std::nullopt;  // max rounded up
  return static_cast<Int>(value);
}

// The same for a bridge value: a number (an integer or a whole double); anything else is none.
template <std::integral Int>
std::optional<Int> wholeNumber(const foundation::Value& value, Int minimum = std::numeric_limits<Int>::min(),
                               Int maximum = std::numeric_limits<Int>::max()) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (std::cmp_less(u, minimum) || std::cmp_greater(u, maximum)) return std::nullopt;
    return static_cast<Int>(u);
  }
  if (value.is_number_integer()) {
    auto i = value.get<std::int64_t>();
    if (std::cmp_less(i, minimum) || std::cmp_greater(i, maximum)) return std::nullopt;
    return static_cast<Int>(i);
  }
  if (value.is_number_float()) return wholeNumber<Int>(value.get<double>(), minimum, maximum);
  return std::nullopt;
}

// For messages: the number as the bundle wrote it.
inline std::string describeNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

}  // namespace runtime
