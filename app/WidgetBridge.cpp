/*
 * Gives the script bundle a promise-based key-value store on a named user-defaults suite, plus a
 * widget timeline reload and a numeric multiply. The constructor registers each method as a lambda
 * on this object. Every store method goes through requireSuite, so initUserDefaultsSuit or
 * ensureUserDefaultsSuit must open a suite first; until then those methods reject. Writes check
 * the key and value, set the value, then synchronize the suite, and reject with WriteFailed when
 * the file could not be replaced. Reads resolve null for an absent key, and the dictionary methods
 * log key names and counts, never values.
 */
#include "app/WidgetBridge.h"

#include <cmath>
#include <string>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/widgetkit/WidgetCenter.h"
#include "runtime/ModuleRegistry.h"

using runtime::argument;
using runtime::Promise;
using runtime::Value;

// Makes WidgetBridge known to the runtime's module registry, so the bundle can call the methods
// the constructor exports.
QUORVI_EXPORT_MODULE(WidgetBridge, "", false);

namespace {
// Used by requireSuite each time a store method runs before any suite is open.
constexpr const char* kNoSuiteMessage = "[WidgetBridge] ERROR: You need to initUserDefaultsSuit(suiteName) first";

void rejectInvalid(const Promise& promise, const std::string& message) {
  // Argument errors carry error code 200 and write failures carry 201, so a caller can tell the
  // two kinds of rejection apart by the code alone.
  promise.reject("InvalidArgument", message, foundation::NSError::make("", 200, message));
}

// The suite file could not be replaced (a full disk): the stored record is the old one.
void rejectUnstored(const Promise& promise, const std::string& method, const std::string& key) {
  // For example, setDict with key "profile" yields: ... setDict could not write the suite;
  // "profile" keeps its stored value.
  std::string message = "[WidgetBridge] ERROR: " + method + " could not write the suite; \"" + key +
                        "\" keeps its stored value";
  promise.reject("WriteFailed", message, foundation::NSError::make("", 201, message));
}

// Only string keys are accepted, so a numeric key such as 5 is rejected rather than converted to
// "5".
bool isKey(const Value& v) { return v.is_string(); }

// The suite keeps values one level less deep than the nesting its file is read back
// with (the file's own dictionary holds them).
constexpr std::size_t kMaxStoredNesting = foundation::kMaxValueNesting - 1;

// What a property list can hold: strings, booleans, finite numbers, arrays and
// dictionaries of them. Null, NaN and the infinities have no property-list form, and
// binary data would not come back as data from the suite's file. Asked only of values
// within kMaxStoredNesting, so the recursion is bounded.
bool isPropertyList(const Value& v) {
  // Integers, both signed and unsigned, are taken as they are; only floating values need the
  // finiteness check below.
  if (v.is_string() || v.is_boolean() || v.is_number_integer() || v.is_number_unsigned()) return true;
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  // Arrays and dictionaries pass only if every element passes, so one null deep inside a nested
  // dictionary rejects the whole value.
  if (v.is_array() || v.is_object()) {
    for (const auto& element : v)
      if (!isPropertyList(element)) return false;
    return true;
  }
  return false;
}

// The log names the key and the dictionary's own keys and size, never the user's values.
std::string describeDictionary(const std::string& key, const Value& dictionary) {
  std::string keys;
  // For example, key "profile" with dictionary {"a":1,"b":2} yields "profile {a, b} (2 entries)",
  // listed in the dictionary's own iteration order.
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) keys += (keys.empty() ? "" : ", ") + it.key();
  return key + " {" + keys + "} (" + std::to_string(dictionary.size()) + " entries)";
}
}  // namespace

WidgetBridge::WidgetBridge() {
  // Replaces any open suite on every call and resolves true either way; a non-string name leaves
  // no suite open.
  exportPromiseMethod("initUserDefaultsSuit", [this](const Value& args, const Promise& p) {
    openSuite(argument(args, 0));
    p.resolve(true);
  });
  // Opens a suite only when none is open, so a later call with another name keeps the first suite.
  exportPromiseMethod("ensureUserDefaultsSuit", [this](const Value& args, const Promise& p) {
    if (!suite_) openSuite(argument(args, 0));
    p.resolve(true);
  });
  exportPromiseMethod("setString", [this](const Value& args, const Promise& p) {
    // requireSuite has already rejected the promise when it returns null, so the lambda only needs
    // to return.
    auto suite = requireSuite(p);
    if (!suite) return;
    // Both key and value must be strings; a number value is rejected, not stored as text.
    if (!isKey(argument(args, 0)) || !argument(args, 1).is_string())
      return rejectInvalid(p, "[WidgetBridge] ERROR: setString takes a string key and a string value");
    const std::string key = argument(args, 0).get<std::string>();
    suite->setObject(argument(args, 1), key);
    // The value is set before synchronize, so a failed synchronize still rejects even though the
    // suite object already holds the new value in memory.
    if (!suite->synchronize()) return rejectUnstored(p, "setString", key);
    p.resolve(true);
  });
  exportPromiseMethod("getString", [this](const Value& args, const Promise& p) {
    auto suite = requireSuite(p);
    if (!suite) return;
    if (!isKey(argument(args, 0))) return rejectInvalid(p, "[WidgetBridge] ERROR: getString takes a string key");
    auto value = suite->stringForKey(argument(args, 0).get<std::string>());
    // An absent key resolves null rather than rejecting.
    p.resolve(value ? Value(*value) : Value(nullptr));
  });
  exportPromiseMethod("setDict", [this](const Value& args, const Promise& p) {
    auto suite = requireSuite(p);
    if (!suite) return;
    if (!isKey(argument(args, 0)) || !argument(args, 1).is_object())
      return rejectInvalid(p, "[WidgetBridge] ERROR: setDict takes a string key and a dictionary");
    // Depth is checked before isPropertyList runs, which keeps that recursion within
    // kMaxStoredNesting levels.
    if (!foundation::nestingWithin(argument(args, 1), kMaxStoredNesting))
      return rejectInvalid(p, "[WidgetBridge] ERROR: setDict takes a dictionary nested at most " +
                                  std::to_string(kMaxStoredNesting) + " levels deep");
    if (!isPropertyList(argument(args, 1)))
      return rejectInvalid(p, "[WidgetBridge] ERROR: setDict takes a dictionary of property-list values "
                              "(no null, NaN, infinity or binary data)");
    const std::string key = argument(args, 0).get<std::string>();
    suite->setObject(argument(args, 1), key);
    if (!suite->synchronize()) return rejectUnstored(p, "setDict", key);
    // Logged only after synchronize succeeded, so the log never reports a dictionary that failed
    // to store.
    foundation::NSLog("[WidgetBridge] set, key, value: " + describeDictionary(key, argument(args, 1)));
    p.resolve(true);
  });
  exportPromiseMethod("getDict", [this](const Value& args, const Promise& p) {
    auto suite = requireSuite(p);
    if (!suite) return;
    if (!isKey(argument(args, 0))) return rejectInvalid(p, "[WidgetBridge] ERROR: getDict takes a string key");
    const std::string key = argument(args, 0).get<std::string>();
    auto value = suite->dictionaryForKey(key);
    // An absent key resolves null without logging.
    if (!value) return p.resolve(nullptr);
    foundation::NSLog("[WidgetBridge] get, key value: " + describeDictionary(key, *value));
    p.resolve(*value);
  });
  exportPromiseMethod("removeObject", [this](const Value& args, const Promise& p) {
    auto suite = requireSuite(p);
    if (!suite) return;
    if (!isKey(argument(args, 0))) return rejectInvalid(p, "[WidgetBridge] ERROR: removeObject takes a string key");
    const std::string key = argument(args, 0).get<std::string>();
    suite->removeObjectForKey(key);
    if (!suite->synchronize()) return rejectUnstored(p, "removeObject", key);
    p.resolve(true);
  });
  exportPromiseMethod("reloadWidget", [](const Value& args, const Promise& p) {
    // Reloads only on OS version 14.0.0 or later and only for a string kind; otherwise it does
    // nothing and still resolves true.
    if (foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({14, 0, 0}) && argument(args, 0).is_string())
      widgetkit::WidgetCenter::shared().reloadTimelinesOfKind(argument(args, 0).get<std::string>());
    p.resolve(true);
  });
  exportPromiseMethod("multiply", [](const Value& args, const Promise& p) {
    // A non-number argument counts as 0, so multiply("x", 3) resolves 0.
    auto toFloat = [](const Value& v) { return v.is_number() ? static_cast<float>(v.get<double>()) : 0.0f; };
    // The product is computed in float and then widened, so 2.5 × 4 gives exactly 10, while 0.1 ×
    // 0.2 gives the float-rounded product rather than the double one.
    float product = toFloat(argument(args, 0)) * toFloat(argument(args, 1));
    p.resolve(static_cast<double>(product));
  });
}

void WidgetBridge::openSuite(const Value& name) {
  // A refused name leaves no suite open, so the store operations reject.
  suite_ = name.is_string() ? foundation::NSUserDefaults::initWithSuiteName(name.get<std::string>()) : nullptr;
}

// Returns a copy of the shared pointer, so the caller keeps the suite alive even if a later
// initUserDefaultsSuit replaces suite_.
std::shared_ptr<foundation::NSUserDefaults> WidgetBridge::requireSuite(const Promise& promise) {
  if (!suite_) rejectInvalid(promise, kNoSuiteMessage);
  return suite_;
}
