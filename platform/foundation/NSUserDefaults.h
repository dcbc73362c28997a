#pragma once
// User-defaults suites: one JSON file per suite in the device home, rewritten
// atomically and flushed on every change, and re-read when another process
// has replaced it. Suites named "group.*" live in that app group's container.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation {

class NSUserDefaults {
 public:
  // The application's own suite (named after the main bundle's identifier).
  static std::shared_ptr<NSUserDefaults> standardUserDefaults();
  // Null when the name is not a plain file name (it must not reach outside the suites folder),
  // or names the application's own domain (its bundle identifier) or "NSGlobalDomain".
  static std::shared_ptr<NSUserDefaults> initWithSuiteName(const std::string& suiteName);
  // Drops the process's cached suites (a new process over the same files).
  static void resetForNewProcess();
  static bool isValidSuiteName(const std::string& name);

  std::optional<Value> objectForKey(const std::string& key);
  void setObject(const Value& value, const std::string& key);  // a null value removes the key
  void removeObjectForKey(const std::string& key);

  std::optional<std::string> stringForKey(const std::string& key);
  std::optional<Value> dictionaryForKey(const std::string& key);
  std::optional<Value> arrayForKey(const std::string& key);
  bool boolForKey(const std::string& key);
  long long integerForKey(const std::string& key);
  double doubleForKey(const std::string& key);
  void setBool(bool value, const std::string& key) { setObject(value, key); }
  void setInteger(long long value, const std::string& key) { setObject(value, key); }
  void setDouble(double value, const std::string& key) { setObject(value, key); }
  // The global domain's values overlaid with this suite's.
  Value dictionaryRepresentation();
  // Removes every value of the named suite and writes it at once.
  void removePersistentDomainForName(const std::string& domainName);
  // The device-wide values every suite shows beneath its own (languages, locale).
  static Value globalDomain();
  // Changes are written as they are made; this reports whether the last write succeeded.
  bool synchronize();

  const std::string& filePath() const { return path_; }
  explicit NSUserDefaults(std::string path) : path_(std::move(path)) {}

 private:
  void reloadIfChangedLocked();
  bool writeLocked();

  std::mutex mutex_;
  std::string path_;
  Value values_ = Value::object();
  long long loadedSeconds_ = -1, loadedNanos_ = -1;
  unsigned long long loadedSize_ = 0;
  bool lastWriteOk_ = true;
};

}  // namespace foundation
