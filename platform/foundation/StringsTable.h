#pragma once
// Strings tables (".strings" files): the platform's text format of `"key" = "value";`
// entries with C-style comments and escapes, in UTF-8 or UTF-16 with a byte-order
// mark; or a property list of strings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

using StringsTable = std::map<std::string, std::string>;

// Nullopt when the bytes are not a whole strings table (any syntax error fails it).
std::optional<StringsTable> parseStringsTable(const std::vector<std::uint8_t>& bytes);

}  // namespace foundation
