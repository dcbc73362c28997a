/*
 * Maps each record's coding keys to their JSON member names through small constant tables,
 * searched linearly in both directions, and decodes the application's widget data JSON into a
 * Shared record. Decoding is all or nothing: eachKey walks an object's members and skips names
 * that are not keys, each field reader fails on a wrong type, and one failure stops the walk and
 * fails the whole decode. Required members are tracked while walking and checked once the walk
 * ends. The placeholder items and default texts are function-local statics, built on first call
 * and shared after that.
 */
#include "QuorviWidgetExtension/Shared.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
using Json = nlohmann::json;

// Pairs each key with its JSON member name; the tables are small enough that a linear scan serves
// both lookup directions.
template <class Key, std::size_t N>
using KeyTable = std::array<std::pair<Key, std::string_view>, N>;

constexpr KeyTable<Item::CodingKeys, 8> kItemKeys{{
    {Item::CodingKeys::id, "id"},
    {Item::CodingKeys::url, "url"},
    {Item::CodingKeys::name, "name"},
    {Item::CodingKeys::deeplink, "deeplink"},
    {Item::CodingKeys::isArtist, "isArtist"},
    {Item::CodingKeys::description, "description"},
    {Item::CodingKeys::artistName, "artistName"},
    {Item::CodingKeys::index, "index"},
}};
constexpr KeyTable<Texts::CodingKeys, 1> kTextsKeys{{{Texts::CodingKeys::widgetOpenApp, "widgetOpenApp"}}};
constexpr KeyTable<Shared::CodingKeys, 2> kSharedKeys{{{Shared::CodingKeys::items, "items"},
                                                      {Shared::CodingKeys::texts, "texts"}}};

// Every enumerator of the three records is listed in its table, so the empty view at the end is
// reached only for a value outside the enum.
template <class Key, std::size_t N>
std::string_view stringOf(const KeyTable<Key, N>& table, Key key) {
  for (const auto& [k, text] : table)
    if (k == key) return text;
  return {};
}

// The comparison is exact and case-sensitive: "ID" or "id " gives no key.
template <class Key, std::size_t N>
std::optional<Key> keyOf(const KeyTable<Key, N>& table, std::string_view text) {
  for (const auto& [k, name] : table)
    if (name == text) return k;
  return std::nullopt;
}

}  // namespace

std::string_view stringValue(Item::CodingKeys key) { return stringOf(kItemKeys, key); }
std::string_view stringValue(Texts::CodingKeys key) { return stringOf(kTextsKeys, key); }
std::string_view stringValue(Shared::CodingKeys key) { return stringOf(kSharedKeys, key); }
template <>
std::optional<Item::CodingKeys> codingKey<Item::CodingKeys>(std::string_view text) {
  return keyOf(kItemKeys, text);
}
template <>
std::optional<Texts::CodingKeys> codingKey<Texts::CodingKeys>(std::string_view text) {
  return keyOf(kTextsKeys, text);
}
template <>
std::optional<Shared::CodingKeys> codingKey<Shared::CodingKeys>(std::string_view text) {
  return keyOf(kSharedKeys, text);
}

namespace {

// Calls `each` with every member of the object whose name is one of the record's keys;
// other members are ignored. False as soon as `each` is.
template <class Key, class Each>
bool eachKey(const Json& object, Each each) {
  // Names that give no key are passed over without calling each, so unknown members never fail a
  // record.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (auto key = codingKey<Key>(it.key()))
      if (!each(*key, it.value())) return false;
  return true;
}

// On a non-string the output is left untouched and the member fails.
bool readString(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Null means absent; any other type than a string fails.
bool optionalString(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// The range is checked before any conversion: a number outside the signed 64-bit range
// (1e30, 2^63) is not an integer of the record and fails it.
bool optionalInteger(const Json& value, std::optional<long long>& out) {
  // An absent member never reaches here; null is accepted the same way and leaves the optional
  // empty.
  if (value.is_null()) return true;
  // Non-negative integers are parsed as unsigned, so 2^63 lands here and is refused rather than
  // wrapping to a negative value.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return false;
    out = static_cast<long long>(u);
    return true;
  }
  // Negative integers are always in range of long long.
  if (value.is_number_integer()) {
    out = value.get<long long>();
    return true;
  }
  // A whole number written with a fraction part still decodes as an integer; 1.5 does not.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // The negated range test also refuses NaN, because both comparisons are false for it. For
    // example, 3.0 gives 3, while 1e30 and 1.5 both fail.
    if (!(d >= -kTwoTo63 && d < kTwoTo63) || d != std::trunc(d)) return false;
    out = static_cast<long long>(d);
    return true;
  }
  return false;
}

// Members absent from the object keep the Item's defaults. Only the five required members set a
// bit, and the check after the walk rejects any item missing one of them.
bool decodeItem(const Json& json, Item& item) {
  if (!json.is_object()) return false;
  using K = Item::CodingKeys;
  // Each key's ordinal picks its bit: id 1, url 2, name 4, deeplink 8, isArtist 16, so all
  // required keys together give 31.
  unsigned required = 0;  // a bit for each required key seen
  auto seen = [&](K key) {
    required |= 1u << static_cast<unsigned>(key);
    return true;
  };
  const bool ok = eachKey<K>(json, [&](K key, const Json& value) {
    switch (key) {
      case K::id: return readString(value, item.id) && seen(key);
      case K::url: return readString(value, item.url) && seen(key);
      case K::name: return readString(value, item.name) && seen(key);
      case K::deeplink: return readString(value, item.deeplink) && seen(key);
      case K::isArtist:
        if (!value.is_boolean()) return false;
        item.isArtist = value.get<bool>();
        return seen(key);
      // Optional members set no bit, so leaving them out or sending null still decodes.
      case K::description: return optionalString(value, item.description);
      case K::artistName: return optionalString(value, item.artistName);
      case K::index: return optionalInteger(value, item.index);
    }
    return false;
  });
  constexpr unsigned kAllRequired = 1u << static_cast<unsigned>(K::id) | 1u << static_cast<unsigned>(K::url) |
                                    1u << static_cast<unsigned>(K::name) | 1u << static_cast<unsigned>(K::deeplink) |
                                    1u << static_cast<unsigned>(K::isArtist);
  // For example, an item with id, url, name and deeplink but no isArtist ends with 15, not 31, and
  // fails.
  return ok && required == kAllRequired;
}

bool decodeTexts(const Json& json, Texts& texts) {
  if (!json.is_object()) return false;
  bool found = false;
  const bool ok = eachKey<Texts::CodingKeys>(json, [&](Texts::CodingKeys, const Json& value) {
    // The only key is widgetOpenApp, so found records whether it was present and was a string; an
    // object without it fails.
    return (found = readString(value, texts.widgetOpenApp));
  });
  return ok && found;
}
}  // namespace

std::optional<Shared> Shared::decode(const std::string& bytes) {
  // With no callback and exceptions turned off, malformed input gives a discarded value instead of
  // throwing.
  Json root = Json::parse(bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  Shared shared;
  bool items = false, texts = false;
  const bool ok = eachKey<CodingKeys>(root, [&](CodingKeys key, const Json& value) {
    switch (key) {
      case CodingKeys::items:
        // An empty array is accepted and gives no items, but a single bad element fails the whole
        // document.
        if (!value.is_array()) return false;
        for (const auto& element : value) {
          Item item;
          if (!decodeItem(element, item)) return false;
          shared.items.push_back(std::move(item));
        }
        return (items = true);
      case CodingKeys::texts: return (texts = decodeTexts(value, shared.texts));
    }
    return false;
  });
  // Both top-level members must be present; other members are ignored.
  if (!ok || !items || !texts) return std::nullopt;
  return shared;
}

// The copies differ only in the deeplink and index 0; every other field keeps its default.
const std::vector<Item>& placeholderItems() {
  static const std::vector<Item> items = [] {
    Item placeholder;
    placeholder.deeplink = "quorvimusic://app";
    placeholder.index = 0;
    return std::vector<Item>(9, placeholder);
  }();
  return items;
}

const Texts& defaultTexts() {
  // The fallback text, used in place of a record's own text.
  static const Texts texts{"Open Quorvi and start listening"};
  return texts;
}
