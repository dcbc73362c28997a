#pragma once
// The application bundle: a folder with Info.plist and the resources.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // The localisations the bundle has: its "<name>.lproj" folders.
  std::vector<std::string> localizations() const;
  // The one chosen for the user's preferred languages: the first that the bundle has
  // (exactly, then by language alone), else the development region, else "Base".
  std::optional<std::string> preferredLocalization() const;
  // The text for the key in the table ("Localizable" when empty) of the preferred
  // localisation; when there is none, `value` when it is not empty, else the key.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table = "") const;

  explicit NSBundle(std::string path);

 private:
  std::string path_;
  Value info_ = Value::object();
  // The strings tables read so far, by file path (nullopt: none or unreadable); copies share them.
  struct Tables {
    std::mutex mutex;
    std::map<std::string, std::optional<std::map<std::string, std::string>>> byPath;
  };
  std::shared_ptr<Tables> tables_ = std::make_shared<Tables>();
};

// Parses a property list (XML or binary) into a value; nullopt when it can't be read.
std::optional<Value> readPropertyList(const std::string& path);

}  // namespace foundation
