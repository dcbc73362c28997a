#include "QuorviWidgetExtension/Shared.h"

#include <nlohmann/json.hpp>

#include "runtime/WholeNumber.h"

namespace {
using Json = nlohmann::json;

bool requiredString(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Missing and null both mean absent; any other type than a string fails.
bool optionalString(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool optionalInteger(const Json& object, const char* key, std::optional<long long>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // A whole number written with a fraction part still decodes as an integer; 1.5 and
  // a number past the range of long long do not.
  auto whole = runtime::wholeNumber<long long>(*it);
  if (whole) out = *whole;
  return whole.has_value();
}

bool decodeItem(const Json& json, Item& item) {
  if (!json.is_object()) return false;
  auto artist = json.find("isArtist");
  if (artist == json.end() || !artist->is_boolean()) return false;
  item.isArtist = artist->get<bool>();
  return requiredString(json, "id", item.id) && requiredString(json, "url", item.url) &&
         requiredString(json, "name", item.name) && requiredString(json, "deeplink", item.deeplink) &&
         optionalString(json, "description", item.description) &&
         optionalString(json, "artistName", item.artistName) && optionalInteger(json, "index", item.index);
}
}  // namespace

std::optional<Shared> Shared::decode(const std::string& bytes) {
  Json root = Json::parse(bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto items = root.find("items");
  auto texts = root.find("texts");
  if (items == root.end() || !items->is_array() || texts == root.end() || !texts->is_object()) return std::nullopt;
  Shared shared;
  if (!requiredString(*texts, "widgetOpenApp", shared.texts.widgetOpenApp)) return std::nullopt;
  for (const auto& element : *items) {
    Item item;
    if (!decodeItem(element, item)) return std::nullopt;
    shared.items.push_back(std::move(item));
  }
  return shared;
}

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
  static const Texts texts{"Open Quorvi and start listening"};
  return texts;
}
