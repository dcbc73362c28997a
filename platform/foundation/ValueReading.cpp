/*
 * Reads loosely typed values as Booleans, 64-bit integers and strings. The typed readers branch on
 * the kind the value holds. Texts go through the text parsers, which skip leading white space and
 * an optional sign. Values outside the 64-bit range are clamped to its ends instead of failing.
 */
#include "platform/foundation/ValueReading.h"

#include <cmath>
#include <limits>

namespace foundation {
namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

const Value* valueForKey(const Value& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // A key holding null counts as missing, as isAbsent does.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool textBoolValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // With the zeros skipped, "007" is read by its 7 and gives true, while "", "000" and "-0" give
  // false.
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t textIntegerValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number so that the minimum is reachable.
  int64_t result = 0;
  // Digits stop at the first other character, so "12abc" reads 12 and text without digits reads 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Before multiplying, this checks that result * 10 - digit stays at or above the minimum.
    // Negative text of 2^63 reaches the minimum exactly; one more digit saturates.
    if (result < (kMin + digit) / 10) return negative ? kMin : kMax;
    result = result * 10 - digit;
  }
  if (negative) return result;
  // The minimum cannot be negated, so a positive text of 2^63 is clamped to the maximum.
  return result == kMin ? kMax : -result;
}

int64_t saturatedInteger(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or past it saturates.
  if (value >= 9223372036854775808.0) return kMax;
  if (value <= -9223372036854775808.0) return kMin;
  // The cast truncates toward zero, so -2.7 gives -2.
  return static_cast<int64_t>(value);
}

std::optional<bool> boolValue(const Value* value) {
  if (isAbsent(value)) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return value->get<int64_t>() != 0;
  if (value->is_number_unsigned()) return value->get<uint64_t>() != 0;
  if (value->is_number_float()) {
    double d = value->get<double>();
    // NaN reads as false even though it is not equal to zero.
    return d != 0 && !std::isnan(d);
  }
  if (value->is_string()) return textBoolValue(value->get_ref<const std::string&>());
  return false;
}

std::optional<int64_t> integerValue(const Value* value) {
  if (isAbsent(value)) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_unsigned()) {
    auto u = value->get<uint64_t>();
    return u > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_float()) return saturatedInteger(value->get<double>());
  if (value->is_string()) return textIntegerValue(value->get_ref<const std::string&>());
  // Arrays and objects give 0, not nullopt.
  return 0;
}

std::optional<std::string> stringValue(const Value* value) {
  // Numbers and Booleans are not turned into text.
  if (isAbsent(value) || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace foundation
