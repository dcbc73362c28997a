#include "runtime/EventEmitter.h"

#include <algorithm>

#include "platform/foundation/NSLog.h"
#include "runtime/Bridge.h"
#include "runtime/WholeNumber.h"

namespace runtime {

EventEmitter::EventEmitter() {
  exportMethod("addListener", [this](const Value& args, const std::vector<Callback>&) {
    const Value& name = argument(args, 0);
    addListener(name.is_string() ? name.get<std::string>() : "");
  });
  exportMethod("removeListeners", [this](const Value& args, const std::vector<Callback>&) {
    const Value& count = argument(args, 0);
    removeListeners(count.is_number() ? count.get<double>() : 0);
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
  if (listenerCount_ <= 0) {
    foundation::NSLog("Sending `" + name + "` with no listeners registered.");
    return;
  }
  runtimeBridge->enqueueEvent(moduleName(), name, std::move(body));
}

void EventEmitter::addListener(const std::string& eventName) {
  if (!supportsEvent(eventName))
    foundation::NSLog("`" + eventName + "` is not a supported event type for " + moduleName());
  if (++listenerCount_ == 1) startObserving();
}

void EventEmitter::removeListeners(double count) {
  auto whole = wholeNumber<int>(count, 0);
  if (!whole) {
    foundation::NSLog("removeListeners for " + moduleName() + ": the count " + describeNumber(count) + " is " +
                      kNotAValidInteger);
    return;
  }
  int n = *whole;
  if (n == 0 || listenerCount_ <= 0) return;
  int before = listenerCount_.fetch_sub(std::min(n, listenerCount_.load()));
  if (before - std::min(n, before) == 0) stopObserving();
}

}  // namespace runtime
