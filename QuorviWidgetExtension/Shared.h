#pragma once
// The widget data record that the application leaves in the shared app-group
// suite, and the placeholder data shown when there is no usable record.
#include <cstdint>
#include <optional>
#include <string>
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
};

struct Texts {
  std::string widgetOpenApp;
  bool operator==(const Texts&) const = default;
};

struct Shared {
  std::vector<Item> items;
  Texts texts;

  // Decodes the whole document or nothing: one bad field anywhere fails it.
  static std::optional<Shared> decode(const std::string& bytes);
};

// Nine copies of the placeholder item, built once per process.
const std::vector<Item>& placeholderItems();
const Texts& defaultTexts();
