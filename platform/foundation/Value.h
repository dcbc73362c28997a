#pragma once
// Values that cross between native code and the bundle, and property-list values.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace foundation {
using Value = nlohmann::json;

// Arrays and objects nested deeper than this are refused wherever outside data
// is read, converted or written, so no reader or writer recurses without bound.
inline constexpr std::size_t kMaxValueNesting = 256;

// Whether no array or object lies more than `limit` containers deep. Checked
// without recursion, so any value can be asked.
bool nestingWithin(const Value& value, std::size_t limit = kMaxValueNesting);

// The text with every byte sequence that is not UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included) replaced by U+FFFD, so that it can be written
// out as a value.
std::string replacingInvalidUTF8(std::string_view text);

}  // namespace foundation
