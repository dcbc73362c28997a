#pragma once
// The launch values that have no built-in value: they come from Info.plist.
#include <string>

#include "platform/foundation/NSBundle.h"

inline constexpr const char* kSocialLoginClientTokenKey = "QuorviSocialLoginClientToken";
inline constexpr const char* kAdMediationAppKeyKey = "QuorviAdMediationAppKey";

struct LaunchSettings {
  std::string socialLoginClientToken;  // 32 lowercase hexadecimal digits
  std::string adMediationAppKey;       // 8 lowercase hexadecimal digits

  // A missing or empty value is logged and left empty; a value of the wrong form
  // is logged (never its text) and passed on as it is.
  static LaunchSettings fromBundle(const foundation::NSBundle& bundle);
};
