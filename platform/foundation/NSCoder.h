#pragma once
// A keyed archive being decoded: the values an object was archived with, by key.
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation {

class NSCoder {
 public:
  NSCoder() = default;
  explicit NSCoder(Value archive) : archive_(archive.is_object() ? std::move(archive) : Value::object()) {}

  bool containsValueForKey(const std::string& key) const { return archive_.contains(key); }
  // The string archived under the key; nullopt when there is none or it is not a string.
  std::optional<std::string> decodeStringForKey(const std::string& key) const {
    auto it = archive_.find(key);
    if (it == archive_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

 private:
  Value archive_ = Value::object();
};

}  // namespace foundation
