#pragma once
// The running system's version, which the device simulator sets (12.4 by default
// has no scenes; 13 and later do).
#include <string>

namespace foundation {

struct NSOperatingSystemVersion {
  int majorVersion = 0, minorVersion = 0, patchVersion = 0;
};

class NSProcessInfo {
 public:
  static NSOperatingSystemVersion operatingSystemVersion();
  static bool isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version);
  // Parses "13", "12.4" or "16.2.1"; false when the text is not a version.
  static bool setOperatingSystemVersion(const std::string& text);
  static void setOperatingSystemVersion(NSOperatingSystemVersion version);
};

}  // namespace foundation
