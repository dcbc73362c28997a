/*
 * Keeps the bundle's listener counts for a module and lets its events out only while they are
 * above zero. The exported "addListener" and "removeListeners" move one total and a count per
 * supported name. The total going from 0 to 1 calls startObserving, and going back to 0 calls
 * stopObserving. sendEventWithName hands an event to the runtime only while the module is valid,
 * the name is supported and the total is positive.
 */
#include "runtime/EventEmitter.h"

#include <algorithm>

#include "platform/foundation/NSLog.h"
#include "runtime/Bridge.h"
#include "runtime/WholeNumber.h"

namespace runtime {

EventEmitter::EventEmitter() {
  exportMethod("addListener", [this](const Value& args, const std::vector<Callback>&) {
    const Value& name = argument(args, 0);
    // A non-string name becomes "", which is logged as unsupported yet still raises the total.
    addListener(name.is_string() ? name.get<std::string>() : "");
  });
  exportMethod("removeListeners", [this](const Value& args, const std::vector<Callback>&) {
    const Value& count = argument(args, 0);
    const Value& name = argument(args, 1);
    // A non-number count becomes 0, which removes nothing.
    removeListeners(count.is_number() ? count.get<double>() : 0,
                    name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
  });
}

bool EventEmitter::supportsEvent(const std::string& name) {
  // Every event asks, from any thread: the list is made once rather than per event.
  std::call_once(supportedOnce_, [this] { supported_ = supportedEvents(); });
  return std::find(supported_.begin(), supported_.end(), name) != supported_.end();
}

void EventEmitter::sendEventWithName(const std::string& name, Value body) {
  auto runtimeBridge = bridge();
  if (isInvalidated() || !runtimeBridge) {
    foundation::NSLog("Sending `" + name + "` after " + moduleName() + " was invalidated; dropped.");
    return;
  }
  if (!supportsEvent(name)) {
    foundation::NSLog("`" + name + "` is not a supported event type for " + moduleName());
    return;
  }
  // Only the total is checked, so an event goes out while any listener exists, even one registered
  // under another name.
  if (listenerCount_ <= 0) {
    foundation::NSLog("Sending `" + name + "` with no listeners registered.");
    return;
  }
  runtimeBridge->enqueueEvent(moduleName(), name, std::move(body));
}

int EventEmitter::listenerCount(const std::string& eventName) const {
  std::lock_guard<std::mutex> lock(byNameMutex_);
  auto it = listenersByName_.find(eventName);
  // For example, two listeners of "a" followed by one removal naming no event leave 2 stored and a
  // total of 1, so this answers 1.
  return it == listenersByName_.end() ? 0 : std::min(it->second, listenerCount_.load());
}

void EventEmitter::resetListeners() {
  std::lock_guard<std::mutex> lock(byNameMutex_);
  listenersByName_.clear();
  listenerCount_ = 0;
}

void EventEmitter::addListener(const std::string& eventName) {
  if (!supportsEvent(eventName)) {
    foundation::NSLog("`" + eventName + "` is not a supported event type for " + moduleName());
  } else {
    // Only supported names are counted, so the table stays as small as the list.
    std::lock_guard<std::mutex> lock(byNameMutex_);
    ++listenersByName_[eventName];
  }
  // Every add, supported or not, raises the total; only the first one starts observation.
  if (++listenerCount_ == 1) startObserving();
}

void EventEmitter::removeListeners(double count, const std::optional<std::string>& eventName) {
  auto whole = wholeNumber<int>(count, 0);
  if (!whole) {
    foundation::NSLog("removeListeners for " + moduleName() + ": the count " + describeNumber(count) + " is " +
                      kNotAValidInteger);
    return;
  }
  int n = *whole;
  if (n == 0 || listenerCount_ <= 0) return;
  int after;
  {
    std::lock_guard<std::mutex> lock(byNameMutex_);
    if (eventName) {
      auto it = listenersByName_.find(*eventName);
      if (it != listenersByName_.end() && (it->second -= std::min(n, it->second)) == 0) listenersByName_.erase(it);
    }
    // At most the current total is subtracted, so it never goes below zero. For example, a total
    // of 3 with n of 5 leaves 0 and clears every per-name count.
    int before = listenerCount_.fetch_sub(std::min(n, listenerCount_.load()));
    after = before - std::min(n, before);
    if (after == 0) listenersByName_.clear();
  }
  // Called after the lock is released, so stopObserving runs without byNameMutex_ held.
  if (after == 0) stopObserving();
}

}  // namespace runtime
