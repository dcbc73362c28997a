/*
 * Describes an activity to hand off: its type, web browsing unless set otherwise, and an optional
 * page URL.
 */
#pragma once
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"

namespace foundation {

inline constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

struct NSUserActivity {
  std::string activityType = NSUserActivityTypeBrowsingWeb;
  std::optional<NSURL> webpageURL;
};

}  // namespace foundation
