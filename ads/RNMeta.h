#pragma once
// The main bundle's property-list entries whose keys begin with "rn_", read anew on every call.
#include <string>

#include "platform/foundation/Value.h"

class RNMeta {
 public:
  using Value = foundation::Value;
  // Every "rn_" entry under its whole key (the prefix is case-sensitive).
  static Value getAll();
  static bool contains(const std::string& key);
  static bool getBooleanValueDefaultValue(const std::string& key, bool defaultValue);
  static Value getStringValueDefaultValue(const std::string& key, const Value& defaultValue);
};
