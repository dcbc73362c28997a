#pragma once
// Readings of the bundle's CarPlay JSON: a value of the wrong kind counts as absent.
#include <optional>
#include <string>
#include <vector>

#include "media/RNCPArtwork.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/Value.h"
#include "runtime/Conversions.h"
#include "runtime/NativeModule.h"

namespace media::cpvalues {

using foundation::Value;

// The value under the key, or null when `object` is no object or lacks the key.
inline const Value* field(const Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
// The key is there, whatever its value.
inline bool has(const Value& object, const char* key) { return field(object, key) != nullptr; }
inline std::optional<std::string> text(const Value* value) {
  return value && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}
inline std::optional<std::string> text(const Value& object, const char* key) { return text(field(object, key)); }
// Booleans as they are, numbers as "not zero"; anything else (or nothing) is false.
inline bool boolean(const Value* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return false;
}
inline bool boolean(const Value& object, const char* key) { return boolean(field(object, key)); }
inline std::optional<double> number(const Value& object, const char* key) {
  auto v = field(object, key);
  return v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}
inline const Value& array(const Value& object, const char* key) {
  static const Value empty = Value::array();
  auto v = field(object, key);
  return v && v->is_array() ? *v : empty;
}
inline std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (auto& element : list)
      if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}
inline std::vector<std::string> textArray(const Value& object, const char* key) { return texts(array(object, key)); }
// The bundle's "id" of a button, as it sent it; null when there is none.
inline Value idOf(const Value& object) {
  auto v = field(object, "id");
  return v ? *v : Value();
}

inline bool systemIsAtLeast(int major) {
  return foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({major, 0, 0});
}

// An image the bundle names under the key (its image sources, network included, under
// the artwork's pixel cap); null when absent or unreadable.
inline std::shared_ptr<uikit::UIImage> imageValue(const Value& object, const char* key) {
  auto v = field(object, key);
  if (!v) return nullptr;
  runtime::ImageSourceOptions options;
  options.maxPixels = RNCPArtworkLimits().maxPixels;
  options.allowNetwork = true;
  return runtime::imageFromSource(*v, options);
}

// Arguments of an exported method: a text (empty when of another kind) and a Boolean.
inline std::string textArgument(const Value& args, size_t index) {
  const Value& v = runtime::argument(args, index);
  return v.is_string() ? v.get<std::string>() : std::string();
}
inline bool boolArgument(const Value& args, size_t index) { return boolean(&runtime::argument(args, index)); }

}  // namespace media::cpvalues
