/*
 * Wraps one lazily opened user-defaults suite behind a singleton that is never deleted. mutex_
 * guards only opening and dropping the handle, while reads and writes go through the handle
 * outside the lock. Each setter writes and then calls synchronize, and each getter returns its
 * default when the key is absent or holds a value it cannot read.
 */
#include "ads/RNPreferences.h"

#include "platform/foundation/ValueReading.h"

RNPreferences& RNPreferences::shared() {
  static RNPreferences* instance = new RNPreferences();
  return *instance;
}

// Opened on first use: the device home is known only once the process has set it up.
std::shared_ptr<foundation::NSUserDefaults> RNPreferences::userDefaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Opened at most once until resetForNewProcess clears the handle, after which the next call
  // opens the suite again.
  if (!userDefaults_) userDefaults_ = foundation::NSUserDefaults::initWithSuiteName(kRNPreferencesSuiteName);
  return userDefaults_;
}

void RNPreferences::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(mutex_);
  userDefaults_.reset();
}

void RNPreferences::setBooleanValueBoolValue(const std::string& key, bool value) {
  auto defaults = userDefaults();
  defaults->setBool(value, key);
  defaults->synchronize();
}

void RNPreferences::setIntegerValueIntegerValue(const std::string& key, long long value) {
  auto defaults = userDefaults();
  defaults->setInteger(value, key);
  defaults->synchronize();
}

void RNPreferences::setStringValueStringValue(const std::string& key, const Value& value) {
  auto defaults = userDefaults();
  defaults->setObject(value, key);
  defaults->synchronize();
}

bool RNPreferences::getBooleanValueDefaultValue(const std::string& key, bool defaultValue) {
  auto value = userDefaults()->objectForKey(key);
  // An absent key gives the default, and so does a stored value that boolValue cannot read.
  return value ? foundation::boolValue(&*value).value_or(defaultValue) : defaultValue;
}

long long RNPreferences::getIntegerValueDefaultValue(const std::string& key, long long defaultValue) {
  auto value = userDefaults()->objectForKey(key);
  return value ? foundation::integerValue(&*value).value_or(defaultValue) : defaultValue;
}

foundation::Value RNPreferences::getStringValueDefaultValue(const std::string& key, const Value& defaultValue) {
  auto value = userDefaults()->stringForKey(key);
  // Uses stringForKey, so the default is returned whenever that gives no text.
  return value ? Value(*value) : defaultValue;
}

bool RNPreferences::contains(const std::string& key) { return userDefaults()->objectForKey(key).has_value(); }

void RNPreferences::remove(const std::string& key) { userDefaults()->removeObjectForKey(key); }

foundation::Value RNPreferences::getAll() { return userDefaults()->dictionaryRepresentation(); }

// The cached handle is kept, so the next write goes to the same suite.
void RNPreferences::clearAll() { userDefaults()->removePersistentDomainForName(kRNPreferencesSuiteName); }
