#include "platform/foundation/JSONReader.h"

namespace foundation {
namespace {

// The first byte at which brackets outside strings open more than `limit` levels,
// or 0. Up to the point where the text stops being JSON this agrees with the parser
// on what is inside a string, so no container the parser would build is missed.
std::size_t firstTooDeep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limit) return i + 1;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return 0;
}

// Builds the value as the library's own reader does, but takes a failure's
// position instead of its exception, whose text quotes the input.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit Builder(Value& result) : dom_(result, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return dom_.start_object(n); }
  bool key(string_t& v) { return dom_.key(v); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failedAt_ = position == 0 ? 1 : position;
    return false;
  }
  std::size_t failedAt() const { return failedAt_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  std::size_t failedAt_ = 0;
};

}  // namespace

std::string JSONReadError::description() const {
  const std::string at = " at byte " + std::to_string(byte);
  if (kind == Kind::TooDeep) return "nested deeper than " + std::to_string(kMaxValueNesting) + " levels" + at;
  return "not valid JSON" + at;
}

std::optional<Value> readJSON(std::string_view text, JSONReadError* error) {
  auto fail = [error](JSONReadError::Kind kind, std::size_t byte) -> std::optional<Value> {
    if (error) *error = JSONReadError{kind, byte};
    return std::nullopt;
  };
  if (std::size_t byte = firstTooDeep(text, kMaxValueNesting)) return fail(JSONReadError::Kind::TooDeep, byte);
  Value result;
  Builder builder(result);
  if (!Value::sax_parse(text.begin(), text.end(), &builder) || builder.failedAt() != 0)
    return fail(JSONReadError::Kind::Syntax, builder.failedAt() == 0 ? text.size() + 1 : builder.failedAt());
  return result;
}

}  // namespace foundation
