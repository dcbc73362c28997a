/*
 * Holds the reported system version behind a mutex, starting at 17.0.0. It compares the version
 * and replaces it, either from numbers or from dotted text.
 */
#include "platform/foundation/NSProcessInfo.h"

#include <mutex>
#include <sstream>
#include <tuple>

namespace foundation {
namespace {
std::mutex gMutex;
NSOperatingSystemVersion gVersion{17, 0, 0};
}  // namespace

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gVersion;
}

bool NSProcessInfo::isOperatingSystemAtLeastVersion(NSOperatingSystemVersion v) {
  auto current = operatingSystemVersion();
  // Compared part by part: 16.2.1 is not at least 16.3, because 2 < 3 decides before the patch is
  // looked at.
  return std::tie(current.majorVersion, current.minorVersion, current.patchVersion) >=
         std::tie(v.majorVersion, v.minorVersion, v.patchVersion);
}

void NSProcessInfo::setOperatingSystemVersion(NSOperatingSystemVersion version) {
  std::lock_guard<std::mutex> lock(gMutex);
  gVersion = version;
}

bool NSProcessInfo::setOperatingSystemVersion(const std::string& text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, '.')) {
    // More than three parts, an empty part ("12..4") or more than four digits is refused. The
    // digit cap keeps stoi from overflowing. Missing parts stay 0, so "12.4" becomes 12.4.0.
    if (count == 3 || piece.empty() || piece.size() > 4) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    parts[count++] = std::stoi(piece);
  }
  // Empty text yields no parts. Any refusal leaves the stored version unchanged.
  if (count == 0) return false;
  setOperatingSystemVersion(NSOperatingSystemVersion{parts[0], parts[1], parts[2]});
  return true;
}

}  // namespace foundation
