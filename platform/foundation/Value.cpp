/*
 * Checks how deeply a value nests using an explicit stack instead of recursion, and rewrites text
 * so each byte sequence that is not well-formed UTF-8 becomes the replacement character. Both are
 * free functions with no shared state.
 */
#include "platform/foundation/Value.h"

#include <utility>
#include <vector>

namespace foundation {

bool nestingWithin(const Value& value, std::size_t limit) {
  std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    // Depth counts the containers above the current one, so a container at depth d is level d + 1;
    // scalars are skipped before this check. With limit 1, [1] passes but [[ ]] fails at the inner
    // array.
    if (depth + 1 > limit) return false;
    for (const auto& element : *current) pending.emplace_back(&element, depth + 1);
  }
  return true;
}

std::string replacingInvalidUTF8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; continuation bytes and bytes from 0xF8 up get 0 and
    // are invalid.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest code point for each length rejects overlong forms: C0 80 decodes to 0, below
    // 0x80.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      // Only the lead byte is replaced, and scanning resumes at the next byte, so a broken
      // three-byte sequence can yield up to three replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace foundation
