#pragma once
// The application bundle: a folder with Info.plist and the resources.
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"

namespace foundation {

class NSBundle {
 public:
  static NSBundle& mainBundle();
  // Points the main bundle at an application folder and reads its Info.plist.
  static void setMainBundlePath(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return path_; }
  std::string bundleIdentifier() const;
  const Value& infoDictionary() const { return info_; }
  std::optional<Value> objectForInfoDictionaryKey(const std::string& key) const;
  // The URL of an existing resource file, or nullopt.
  std::optional<NSURL> URLForResource(const std::string& name, const std::string& extension,
                                      const std::string& subdirectory = "") const;
  // Untranslated messages pass through: there are no localisation tables here.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table = "") const;

  explicit NSBundle(std::string path);

 private:
  std::string path_;
  Value info_ = Value::object();
};

// Parses a property list (XML or binary) into a value; nullopt when it can't be read.
std::optional<Value> readPropertyList(const std::string& path);

}  // namespace foundation
