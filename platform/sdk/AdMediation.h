#pragma once
// The ad-mediation SDK's start-up surface: metadata, consent and initialisation.
#include <map>
#include <optional>
#include <string>

namespace sdk {

class AdMediation {
 public:
  static void setMetaDataWithKeyValue(const std::string& key, const std::string& value);
  static std::optional<std::string> metaData(const std::string& key);
  static void setConsent(bool consent);
  static std::optional<bool> consent();
  static void initWithAppKey(const std::string& appKey);
  static std::optional<std::string> appKey();  // set once initialised
  static void resetForNewProcess();
};

}  // namespace sdk
