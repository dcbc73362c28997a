#pragma once
// The one reader of JSON text that comes from outside (the bundle, the property
// list, files on disk). Arrays and objects nested deeper than kMaxValueNesting
// are refused before any value is built, so nothing later copies, converts or
// frees a value by recursion without bound. A failure names its kind and byte
// only: the text read so far may hold what the user typed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace foundation {

struct JSONReadError {
  enum class Kind { Syntax, TooDeep };
  Kind kind = Kind::Syntax;
  // 1-based position of the byte at which reading stopped.
  std::size_t byte = 0;
  // "not valid JSON at byte 12", "nested deeper than 256 levels at byte 300".
  std::string description() const;
};

std::optional<Value> readJSON(std::string_view text, JSONReadError* error = nullptr);

}  // namespace foundation
