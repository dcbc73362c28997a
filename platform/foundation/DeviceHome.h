#pragma once
// The device home: one folder that holds the app's container, its user-defaults
// suites and the app-group containers shared with the widget process.
#include <string>

namespace foundation {

struct DeviceHome {
  static void set(const std::string& path);
  static std::string path();
  static std::string applicationSupport();  // <home>/Library/Application Support
  static std::string preferences();         // <home>/Library/Preferences
  static std::string caches();              // <home>/Library/Caches
  static std::string temporary();           // <home>/tmp
  static std::string appGroupContainer(const std::string& group);  // <home>/AppGroups/<group>
};

enum class NSSearchPathDirectory { NSApplicationSupportDirectory, NSCachesDirectory, NSDocumentDirectory };
enum class NSSearchPathDomainMask { NSUserDomainMask };
std::string NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, NSSearchPathDomainMask mask,
                                               bool expandTilde);
std::string NSTemporaryDirectory();

}  // namespace foundation
