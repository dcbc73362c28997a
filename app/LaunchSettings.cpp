/*
 * Reads two launch keys from Info.plist and checks each against its expected count of lowercase
 * hexadecimal digits, logging a mismatch without ever rejecting it.
 */
#include "app/LaunchSettings.h"

#include "platform/foundation/NSLog.h"

namespace {

// Uppercase digits fail: "ABCDEF12" does not pass for 8 digits, though readSetting still returns
// it.
bool isLowercaseHex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string readSetting(const foundation::NSBundle& bundle, const char* key, size_t hexLength, const char* receiver) {
  auto value = bundle.objectForInfoDictionaryKey(key);
  // A value that is not a string is treated like a missing one and logged the same way.
  if (!value || !value->is_string() || value->get<std::string>().empty()) {
    foundation::NSLog(std::string("[AppDelegate] Info.plist has no ") + key + "; the " + receiver +
                      " starts with an empty value.");
    return "";
  }
  auto text = value->get<std::string>();
  // The log names the key and the expected length, so the value itself never reaches the log.
  if (!isLowercaseHex(text, hexLength))
    foundation::NSLog(std::string("[AppDelegate] ") + key + " in Info.plist is not " + std::to_string(hexLength) +
                      " lowercase hexadecimal digits.");
  return text;
}

}  // namespace

LaunchSettings LaunchSettings::fromBundle(const foundation::NSBundle& bundle) {
  LaunchSettings settings;
  settings.socialLoginClientToken = readSetting(bundle, kSocialLoginClientTokenKey, 32, "social-login SDK");
  settings.adMediationAppKey = readSetting(bundle, kAdMediationAppKeyKey, 8, "ad-mediation SDK");
  return settings;
}
