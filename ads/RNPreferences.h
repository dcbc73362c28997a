#pragma once
// The ads bridge's own preferences, in the user-defaults suite "io.velantor.common".
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/NSUserDefaults.h"

inline constexpr const char* kRNPreferencesSuiteName = "io.velantor.common";

class RNPreferences {
 public:
  using Value = foundation::Value;
  static RNPreferences& shared();

  void setBooleanValueBoolValue(const std::string& key, bool value);
  void setIntegerValueIntegerValue(const std::string& key, long long value);
  void setStringValueStringValue(const std::string& key, const Value& value);
  bool getBooleanValueDefaultValue(const std::string& key, bool defaultValue);
  long long getIntegerValueDefaultValue(const std::string& key, long long defaultValue);
  Value getStringValueDefaultValue(const std::string& key, const Value& defaultValue);
  bool contains(const std::string& key);
  void remove(const std::string& key);
  // The suite's dictionary representation (the global domain beneath it).
  Value getAll();
  // Removes the whole persistent domain of the suite.
  void clearAll();

  // Tests: the suite is opened again, as a new process does.
  void resetForNewProcess();

 private:
  std::shared_ptr<foundation::NSUserDefaults> userDefaults();
  std::mutex mutex_;
  std::shared_ptr<foundation::NSUserDefaults> userDefaults_;
};
