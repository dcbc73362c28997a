/*
 * Keeps key–value settings per suite in a JSON file and serves them through a per-process cache of
 * suite objects keyed by file path, so each file has one object and one mutex in a process. Every
 * read and change first calls reloadIfChangedLocked under that mutex, which re-reads the file only
 * when its modification time or size differs from the last one seen. Each change then rewrites the
 * whole file through writeLocked, which records the stamps of its own write so the next read does
 * not parse it again. Typed getters sit on objectForKey and convert what is stored.
 */
#include "platform/foundation/NSUserDefaults.h"

#include <sys/stat.h>

#include <map>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/ValueReading.h"

namespace foundation {
namespace {
// Guards the suite cache only; each suite's values are guarded by its own mutex_.
std::mutex gSuitesMutex;
std::map<std::string, std::shared_ptr<NSUserDefaults>>& suites() {
  static std::map<std::string, std::shared_ptr<NSUserDefaults>> map;
  return map;
}

// Named "group." suites live in their app-group container, shared with other
// processes; the standard suite always stays in the application's own preferences,
// whatever the bundle identifier.
std::string suitePath(const std::string& name, bool standard) {
  // rfind at position 0 is a prefix test: "group.shared" matches, "my.group.x" does not.
  if (!standard && name.rfind("group.", 0) == 0)
    return DeviceHome::appGroupContainer(name) + "/Library/Preferences/" + name + ".json";
  return DeviceHome::preferences() + "/" + name + ".json";
}

std::shared_ptr<NSUserDefaults> suiteAt(const std::string& name, bool standard) {
  std::string path = suitePath(name, standard);
  std::lock_guard<std::mutex> lock(gSuitesMutex);
  // Keyed by path, not name: any two names that reach the same file get the same object, so its
  // mutex serializes every access to that file in this process.
  auto& slot = suites()[path];
  if (!slot) slot = std::make_shared<NSUserDefaults>(path);
  return slot;
}
}  // namespace

bool NSUserDefaults::isValidSuiteName(const std::string& name) {
  // A leading dot and any character outside letters, digits, '.', '-' and '_' are refused, so
  // "../x" fails at its first character and "a/b" at the slash.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

namespace {
std::string standardSuiteName() {
  std::string name = NSBundle::mainBundle().bundleIdentifier();
  // An empty or unusable bundle identifier falls back to the fixed name "standard".
  return NSUserDefaults::isValidSuiteName(name) ? name : "standard";
}
}  // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() { return suiteAt(standardSuiteName(), true); }

std::shared_ptr<NSUserDefaults> NSUserDefaults::initWithSuiteName(const std::string& suiteName) {
  if (!isValidSuiteName(suiteName)) return nullptr;
  // The application's own domain and the global one are not suites: a suite of either
  // name would read and overwrite the standard defaults.
  if (suiteName == "NSGlobalDomain" || suitePath(suiteName, false) == suitePath(standardSuiteName(), true))
    return nullptr;
  return suiteAt(suiteName, false);
}

// Instances already handed out stay alive with their holders, but later lookups build new ones
// with fresh load stamps.
void NSUserDefaults::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gSuitesMutex);
  suites().clear();
}

// Stamps are -1 before any load or while the file is absent, and -2 after a failed write; neither
// equals a real file's stamp, so an existing file is then always read.
void NSUserDefaults::reloadIfChangedLocked() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    // A file that vanished after being loaded, or after a failed write, empties the suite; a file
    // never seen leaves values_ as they are.
    if (loadedSeconds_ != -1) values_ = Value::object();
    loadedSeconds_ = loadedNanos_ = -1;
    return;
  }
  // Size is compared too, so a replacement carrying the same timestamp still reloads when its
  // length differs.
  if (st.st_mtim.tv_sec == loadedSeconds_ && st.st_mtim.tv_nsec == loadedNanos_ &&
      static_cast<unsigned long long>(st.st_size) == loadedSize_)
    return;
  auto data = NSFileManager::contentsAtPath(path_);
  loadedSeconds_ = st.st_mtim.tv_sec;
  loadedNanos_ = st.st_mtim.tv_nsec;
  loadedSize_ = static_cast<unsigned long long>(st.st_size);
  if (!data) return;
  // Parsed with exceptions off, so malformed text yields a value that is not an object and ends in
  // the else branch, leaving the suite empty.
  Value parsed = Value::parse(data->begin(), data->end(), nullptr, false);
  if (parsed.is_object() && nestingWithin(parsed)) {
    values_ = std::move(parsed);
  } else {
    NSLog("NSUserDefaults: ignoring unreadable suite file " + path_);
    values_ = Value::object();
  }
}

// Writes the whole suite; its folder is the path up to the last '/', created first.
bool NSUserDefaults::writeLocked() {
  std::optional<NSError> error;
  // A string that is not UTF-8 is written with U+FFFD rather than ending the process.
  // The suite's folder is made with its first write, as the preferences store does.
  lastWriteOk_ =
      NSFileManager::defaultManager().createDirectoryAtPath(path_.substr(0, path_.rfind('/')), true, &error) &&
      NSFileManager::writeAtomically(path_, values_.dump(-1, ' ', false, Value::error_handler_t::replace), &error);
  if (!lastWriteOk_) {
    NSLog("NSUserDefaults: could not write " + path_ + ": " + error->localizedDescription());
    // The change did not happen: the suite reads as what is stored again, so that
    // nothing this process reports as failed is read back (or written later with
    // another key).
    loadedSeconds_ = loadedNanos_ = -2;
    reloadIfChangedLocked();
    return false;
  }
  // Recording the stamps of this process's own write keeps the next read from parsing the file
  // again.
  struct stat st {};
  if (lastWriteOk_ && ::stat(path_.c_str(), &st) == 0) {
    loadedSeconds_ = st.st_mtim.tv_sec;
    loadedNanos_ = st.st_mtim.tv_nsec;
    loadedSize_ = static_cast<unsigned long long>(st.st_size);
  }
  return lastWriteOk_;
}

std::optional<Value> NSUserDefaults::objectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChangedLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void NSUserDefaults::setObject(const Value& value, const std::string& key) {
  // One level less than a whole file may have, as the value sits under a key inside the suite's
  // top-level object.
  if (!nestingWithin(value, kMaxValueNesting - 1)) {
    NSLog("NSUserDefaults: refusing a value nested too deeply for key " + key);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChangedLocked();
  if (value.is_null())
    values_.erase(key);
  else
    values_[key] = value;
  // Every change is written at once; its result is what synchronize reports.
  writeLocked();
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChangedLocked();
  // Only a key that was actually erased costs a write.
  if (values_.erase(key) > 0)
    writeLocked();
  else
    lastWriteOk_ = true;  // nothing to change: what is stored is what was asked
}

std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  // A boolean is a number to the platform's string reading.
  if (value->is_boolean()) return std::string(value->get<bool>() ? "1" : "0");
  // Examples: true gives "1", 42 gives "42", 2.5 gives its JSON text "2.5"; arrays, objects and
  // null give nullopt.
  if (value->is_number_integer()) return std::to_string(value->get<long long>());
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

std::optional<Value> NSUserDefaults::dictionaryForKey(const std::string& key) {
  auto value = objectForKey(key);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<Value> NSUserDefaults::arrayForKey(const std::string& key) {
  auto value = objectForKey(key);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

bool NSUserDefaults::boolForKey(const std::string& key) {
  auto value = objectForKey(key);
  if (!value) return false;
  // A stored value that boolValue cannot read counts as false.
  return boolValue(&*value).value_or(false);
}

long long NSUserDefaults::integerForKey(const std::string& key) {
  auto value = objectForKey(key);
  // Null, arrays and objects read as 0 without reaching integerValue.
  if (!value || !(value->is_boolean() || value->is_number() || value->is_string())) return 0;
  return integerValue(&*value).value_or(0);
}

double NSUserDefaults::doubleForKey(const std::string& key) {
  auto value = objectForKey(key);
  if (!value) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    try {
      // std::stod reads the leading number, so "3.5kg" gives 3.5; text with no number, or one out
      // of range, throws and gives 0.
      return std::stod(value->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

Value NSUserDefaults::globalDomain() {
  return Value{{"AppleLanguages", Value::array({"en-US"})}, {"AppleLocale", "en_US"}};
}

Value NSUserDefaults::dictionaryRepresentation() {
  // Built before the lock and overlaid key by key, so a suite's own "AppleLocale" replaces the
  // global one.
  Value merged = globalDomain();
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChangedLocked();
  for (auto& [key, value] : values_.items()) merged[key] = value;
  return merged;
}

void NSUserDefaults::removePersistentDomainForName(const std::string& domainName) {
  // The bundle identifier maps to the standard suite; any other name must pass initWithSuiteName,
  // so an invalid name or "NSGlobalDomain" does nothing.
  auto suite = domainName == NSBundle::mainBundle().bundleIdentifier() ? standardUserDefaults()
                                                                       : initWithSuiteName(domainName);
  if (!suite) return;
  std::lock_guard<std::mutex> lock(suite->mutex_);
  suite->reloadIfChangedLocked();
  // The emptied suite is still written, leaving an empty object on disk.
  suite->values_ = Value::object();
  suite->writeLocked();
}

bool NSUserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is flushed here: changes were written as they were made, and this only reports the
  // last write.
  return lastWriteOk_;
}

}  // namespace foundation
