#pragma once
// The widget data record that the application leaves in the shared app-group
// suite, and the placeholder data shown when there is no usable record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kWidgetSuiteName = "group.mordozerlin.quorvi";
inline constexpr const char* kWidgetDataKey = "quorviWidgetData";

struct Item {
  std::string id;
  std::string url;
  std::string name;
  std::string deeplink;
  bool isArtist = false;
  std::optional<std::string> description;
  std::optional<std::string> artistName;
  std::optional<long long> index;
  bool operator==(const Item&) const = default;

  enum class CodingKeys { id, url, name, deeplink, isArtist, description, artistName, index };
};

struct Texts {
  std::string widgetOpenApp;
  bool operator==(const Texts&) const = default;

  enum class CodingKeys { widgetOpenApp };
};

struct Shared {
  std::vector<Item> items;
  Texts texts;

  enum class CodingKeys { items, texts };

  // Decodes the whole document or nothing: one bad field anywhere fails it.
  static std::optional<Shared> decode(const std::string& bytes);
};

// The records' keys: each has exactly its JSON key as its string value and no integer
// value; a string that is not one of them (compared exactly) gives no key.
std::string_view stringValue(Item::CodingKeys key);
std::string_view stringValue(Texts::CodingKeys key);
std::string_view stringValue(Shared::CodingKeys key);
template <class Key>
std::optional<Key> codingKey(std::string_view stringValue);
template <>
std::optional<Item::CodingKeys> codingKey<Item::CodingKeys>(std::string_view stringValue);
template <>
std::optional<Texts::CodingKeys> codingKey<Texts::CodingKeys>(std::string_view stringValue);
template <>
std::optional<Shared::CodingKeys> codingKey<Shared::CodingKeys>(std::string_view stringValue);
template <class Key>
std::optional<int> intValue(Key) {
  return std::nullopt;
}

// Nine copies of the placeholder item, built once per process.
const std::vector<Item>& placeholderItems();
const Texts& defaultTexts();
