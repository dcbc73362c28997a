#pragma once
// The ads configuration: the property-list value "googleMobileAds_json_raw",
// base64 of a JSON object, decoded once per process.
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"

inline constexpr const char* kGoogleMobileAdsJsonRawKey = "googleMobileAds_json_raw";

class RNJSON {
 public:
  using Value = foundation::Value;
  // Created and loaded on the first call.
  static RNJSON& shared();

  Value getAll();
  // The decoded text, read anew on every call; "{}" when the value is absent, not
  // text, not base64 or its bytes are not UTF-8.
  static std::string getRawJSON();
  bool contains(const std::string& key);
  bool getBooleanValueDefaultValue(const std::string& key, bool defaultValue);
  Value getStringValueDefaultValue(const std::string& key, const Value& defaultValue);

  // Tests: loads the document again, as a new process does.
  void resetForNewProcess();

 private:
  RNJSON() { load(); }
  void load();
  std::mutex mutex_;
  Value googleMobileAdsJson_ = Value::object();
};
