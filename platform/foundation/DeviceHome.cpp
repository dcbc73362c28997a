/*
 * Keeps one process-wide home folder behind a mutex and derives the app's folder paths from it. If
 * set() was never called, path() stores a default under TMPDIR (or /tmp) on first read. Every
 * helper and both NSSearchPath functions go through path(), so a later set() changes every path
 * returned after it.
 */
#include "platform/foundation/DeviceHome.h"

#include <cstdlib>
#include <mutex>

namespace foundation {
namespace {
std::mutex gMutex;
std::string gHome;
}  // namespace

void DeviceHome::set(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Trailing slashes are then stripped, but a lone "/" is kept; "/a/b//" becomes "/a/b".
  gHome = path;
  while (gHome.size() > 1 && gHome.back() == '/') gHome.pop_back();
}

std::string DeviceHome::path() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gHome.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The default is stored, so later calls return the same
    // folder.
    gHome = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvi-home";
  }
  return gHome;
}

std::string DeviceHome::applicationSupport() { return path() + "/Library/Application Support"; }
std::string DeviceHome::preferences() { return path() + "/Library/Preferences"; }
std::string DeviceHome::caches() { return path() + "/Library/Caches"; }
std::string DeviceHome::temporary() { return path() + "/tmp"; }
std::string DeviceHome::appGroupContainer(const std::string& group) { return path() + "/AppGroups/" + group; }

std::string NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, NSSearchPathDomainMask,
                                               bool) {
  switch (directory) {
    case NSSearchPathDirectory::NSApplicationSupportDirectory:
      return DeviceHome::applicationSupport();
    case NSSearchPathDirectory::NSCachesDirectory:
      return DeviceHome::caches();
    case NSSearchPathDirectory::NSDocumentDirectory:
      return DeviceHome::path() + "/Documents";
  }
  // Reached only for a value outside the enum's listed members. The mask and tilde arguments play
  // no part.
  return DeviceHome::path();
}

std::string NSTemporaryDirectory() { return DeviceHome::temporary() + "/"; }

}  // namespace foundation
