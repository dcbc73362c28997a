/*
 * Turns the bytes of a strings table into a map from key to value. parseStringsTable picks the
 * format: the binary property-list signature goes straight to libplist; otherwise textOf decodes
 * the bytes to UTF-8, text that begins with an XML declaration also goes to libplist, and anything
 * else goes to Parser. Parser walks one index through the text, reading `key = value;` entries
 * between spaces and comments, and fails the whole table on any syntax error. fromUTF16 and the
 * escape reader both emit code points through appendUTF8.
 */
#include "platform/foundation/StringsTable.h"

#include <plist/plist.h>

#include <cstdlib>

namespace foundation {
namespace {

// Encodes one code point in one to four bytes; e.g. 0xE9 is below 0x800 and gives 0xC3 0xA9.
void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 code units to UTF-8; nullopt for an unpaired surrogate.
std::optional<std::string> fromUTF16(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // A high surrogate needs a low one next; e.g. 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600, and the pair is consumed as one.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    appendUTF8(out, u);
  }
  return out;
}

// The file's text as UTF-8: a UTF-16 file carries a byte-order mark.
std::optional<std::string> textOf(const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = bytes.size();
  if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    // An odd count after a UTF-16 mark cannot be whole code units, so the table fails.
    if (n % 2 != 0) return std::nullopt;
    const bool little = bytes[0] == 0xFF;
    std::vector<std::uint16_t> units;
    units.reserve(n / 2);
    // Starting at 2 drops the byte-order mark itself.
    for (std::size_t i = 2; i < n; i += 2)
      units.push_back(little ? std::uint16_t(bytes[i] | bytes[i + 1] << 8) : std::uint16_t(bytes[i] << 8 | bytes[i + 1]));
    return fromUTF16(units);
  }
  // A UTF-8 mark is skipped; the other bytes are kept as they are, without validation.
  std::size_t start = n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  return std::string(bytes.begin() + static_cast<long>(start), bytes.end());
}

class Parser {
 public:
  // Holds a reference to the text, which must outlive the parser.
  explicit Parser(const std::string& text) : s_(text) {}

  std::optional<StringsTable> parse() {
    StringsTable table;
    for (;;) {
      if (!skipSpaceAndComments()) return std::nullopt;
      // Text holding only spaces and comments gives an empty table.
      if (i_ >= s_.size()) return table;
      auto key = token();
      if (!key || !skipSpaceAndComments()) return std::nullopt;
      std::string value = *key;  // `"key";` alone gives the key as its value
      if (peek() == '=') {
        ++i_;
        if (!skipSpaceAndComments()) return std::nullopt;
        auto v = token();
        if (!v || !skipSpaceAndComments()) return std::nullopt;
        value = std::move(*v);
      }
      if (peek() != ';') return std::nullopt;
      ++i_;
      // A repeated key keeps the value of its last entry.
      table[*key] = std::move(value);
    }
  }

 private:
  // Past the end peek gives '\0', which matches neither '=' nor ';' nor '"', so a truncated entry
  // fails.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  // False for a comment that never ends.
  bool skipSpaceAndComments() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const auto end = s_.find("*/", i_ + 2);
        // An unclosed block comment fails the whole table, whereas a line comment may run to the
        // end of the text.
        if (end == std::string::npos) return false;
        i_ = end + 2;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        const auto end = s_.find('\n', i_);
        i_ = end == std::string::npos ? s_.size() : end + 1;
      } else {
        return true;
      }
    }
    return true;
  }

  static bool isWordChar(char c) {
    // Unquoted keys and values may use only these characters; e.g. `a.b-c = x/y;` is accepted
    // without quotes.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  std::optional<std::string> token() {
    if (peek() == '"') return quoted();
    const std::size_t start = i_;
    while (i_ < s_.size() && isWordChar(s_[i_])) ++i_;
    // An empty token, such as a stray '=' or ';' where a key or value belongs, is a syntax error.
    if (i_ == start) return std::nullopt;
    return s_.substr(start, i_ - start);
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<std::string> quoted() {
    ++i_;  // the opening quote
    std::string out;
    std::vector<std::uint16_t> pending;  // \U escapes, joined into surrogate pairs
    // Turns the pending \U units into UTF-8 before any other character is appended; a lone
    // surrogate fails the string.
    auto flush = [&]() -> bool {
      if (pending.empty()) return true;
      auto text = fromUTF16(pending);
      pending.clear();
      if (!text) return false;
      out += *text;
      return true;
    };
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return flush() ? std::optional<std::string>(out) : std::nullopt;
      if (c != '\\') {
        if (!flush()) return std::nullopt;
        // Other bytes are copied as they are, so UTF-8 in the text passes through unchanged.
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      // Takes exactly four hex digits; e.g. \UD83D\UDE00 leaves two units pending, which flush
      // joins into one code point, while \UD83D followed by any other character fails.
      if (e == 'U' || e == 'u') {
        std::uint32_t unit = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = i_ < s_.size() ? hexValue(s_[i_]) : -1;
          if (d < 0) return std::nullopt;
          unit = unit * 16 + static_cast<std::uint32_t>(d);
          ++i_;
        }
        pending.push_back(static_cast<std::uint16_t>(unit));
        continue;
      }
      if (!flush()) return std::nullopt;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        // Up to three octal digits in all: "\101" gives 65, 'A'; the largest, "\777" = 511, is
        // below 0x800 and so takes two UTF-8 bytes.
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          int value = e - '0';
          for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) value = value * 8 + (s_[i_++] - '0');
          appendUTF8(out, static_cast<std::uint32_t>(value));
          break;
        }
        default: out += e;  // \" \\ \' and any other character stand for themselves
      }
    }
    return std::nullopt;  // no closing quote
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// Reads a binary or XML property list; only a dictionary root gives a table, and only its string
// values enter it, other kinds being skipped.
std::optional<StringsTable> fromPropertyList(const std::vector<std::uint8_t>& bytes) {
  plist_t root = nullptr;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<uint32_t>(bytes.size());
  if (plist_is_binary(data, length))
    plist_from_bin(data, length, &root);
  else
    plist_from_xml(data, length, &root);
  // A list libplist cannot parse leaves root null.
  if (!root) return std::nullopt;
  std::optional<StringsTable> table;
  if (plist_get_node_type(root) == PLIST_DICT) {
    table.emplace();
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(root, it, &key, &value);
      // The iterator reports the end by leaving the key null.
      if (!key) break;
      if (plist_get_node_type(value) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(value, &text);
        (*table)[key] = text ? text : "";
        // The key and the string come back as copies to release; the key is released for every
        // item, whether or not its value was a string.
        std::free(text);
      }
      std::free(key);
    }
    std::free(it);
  }
  plist_free(root);
  // For a root that is not a dictionary, table was never emplaced and nullopt is returned.
  return table;
}

}  // namespace

std::optional<StringsTable> parseStringsTable(const std::vector<std::uint8_t>& bytes) {
  static const char kBinary[] = "bplist00";
  // The binary signature is tested on the raw bytes, before any text decoding.
  if (bytes.size() >= 8 && std::equal(kBinary, kBinary + 8, bytes.begin())) return fromPropertyList(bytes);
  auto text = textOf(bytes);
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\r\n");
  // The original bytes, not the decoded text, go to libplist; with fewer than five characters
  // left, the compare simply fails.
  if (first != std::string::npos && text->compare(first, 5, "<?xml") == 0) return fromPropertyList(bytes);
  return Parser(*text).parse();
}

}  // namespace foundation
