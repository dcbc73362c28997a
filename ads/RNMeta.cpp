/*
 * Reads the main bundle's info dictionary afresh on each call and looks keys up with "rn_"
 * prepended, so contains("foo") checks "rn_foo".
 */
#include "ads/RNMeta.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/ValueReading.h"

namespace {
constexpr const char* kPrefix = "rn_";

foundation::Value info() { return foundation::NSBundle::mainBundle().infoDictionary(); }
}  // namespace

foundation::Value RNMeta::getAll() {
  Value all = Value::object();
  Value dictionary = info();
  if (!dictionary.is_object()) return all;
  for (auto& [key, value] : dictionary.items())
    if (key.rfind(kPrefix, 0) == 0) all[key] = value;
  return all;
}

bool RNMeta::contains(const std::string& key) {
  return foundation::valueForKey(info(), kPrefix + key) != nullptr;
}

bool RNMeta::getBooleanValueDefaultValue(const std::string& key, bool defaultValue) {
  return foundation::boolValue(foundation::valueForKey(info(), kPrefix + key)).value_or(defaultValue);
}

foundation::Value RNMeta::getStringValueDefaultValue(const std::string& key, const Value& defaultValue) {
  // Kept in a named local because valueForKey returns a pointer into it, which must stay valid
  // until the value is copied.
  Value dictionary = info();
  const Value* value = foundation::valueForKey(dictionary, kPrefix + key);
  return value ? *value : defaultValue;
}
