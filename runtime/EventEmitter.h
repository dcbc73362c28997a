#pragma once
// A module that sends named events to the bundle. Events go out only while the
// bundle listens; sending is safe from any thread and does nothing once the
// module is invalidated.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/NativeModule.h"

namespace runtime {

class EventEmitter : public NativeModule {
 public:
  EventEmitter();
  // Fixed for the module's life: it is read once, at the first event or listener.
  virtual std::vector<std::string> supportedEvents() = 0;
  // The first listener starts observation, the removal of the last one stops it.
  virtual void startObserving() {}
  virtual void stopObserving() {}

  void sendEventWithName(const std::string& name, Value body);
  int listenerCount() const { return listenerCount_; }
  // Listeners of one event name, from any thread. A removal that names no event
  // lowers only the total, so a name never counts more than the total.
  int listenerCount(const std::string& eventName) const;
  bool supportsEvent(const std::string& name);

  // The bundle's listener bookkeeping (exported as "addListener" and
  // "removeListeners"; the prelude's removal names its event).
  void addListener(const std::string& eventName);
  void removeListeners(double count, const std::optional<std::string>& eventName = std::nullopt);

 protected:
  // A process-wide instance forgets the old bundle's listeners when it is invalidated.
  void resetListeners();

 private:
  std::atomic<int> listenerCount_{0};
  mutable std::mutex byNameMutex_;
  std::map<std::string, int> listenersByName_;
  std::once_flag supportedOnce_;
  std::vector<std::string> supported_;
};

}  // namespace runtime
