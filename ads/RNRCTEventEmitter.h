#pragma once
// The process-wide queued event channel of the ads bridge. An event waits until
// the bundle has said it is ready and listens for the event's name; it then
// reaches the bundle's device-event channel as "rnapp_" + name. Safe from any
// thread: a listener lock held for every operation, and a queue lock inside it.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/Bridge.h"

class RNRCTEventEmitter {
 public:
  using Value = foundation::Value;
  struct Entry {
    std::string name;
    std::optional<Value> body;  // absent for an event without a body
    bool operator==(const Entry&) const = default;
  };

  // Created on the first call, kept until the process ends.
  static RNRCTEventEmitter& shared();

  std::shared_ptr<runtime::Bridge> bridge() const;
  void setBridge(const std::shared_ptr<runtime::Bridge>& bridge);

  void sendEventWithNameBody(const std::string& name, const std::optional<Value>& body);
  void notifyJsReady(bool ready);
  void addListener(const std::string& name);
  void removeListenersAll(const std::string& name, bool all);
  // {"listeners": total count, "queued": queued entries, "events": count per name}
  Value getListenersDictionary();
  bool isObserving();
  // Not ready, no listeners, an empty queue; the runtime reference stays.
  void invalidate();

  // Tests: the channel as a new process finds it.
  void resetForNewProcess();

 private:
  RNRCTEventEmitter() = default;
  bool isObservingLocked() const { return jsReady_ && jsListenerCount_ > 0; }
  // The runtime that events of this name reach now, or null when they have to wait.
  std::shared_ptr<runtime::Bridge> hearingLocked(const std::string& name) const;
  // The entry's body moves into the event.
  static void emit(runtime::Bridge& runtime, Entry& entry);

  mutable std::recursive_mutex listenerLock_;
  std::recursive_mutex queueLock_;
  std::weak_ptr<runtime::Bridge> bridge_;
  bool jsReady_ = false;
  int64_t jsListenerCount_ = 0;
  std::map<std::string, int64_t> jsListeners_;
  std::deque<Entry> queuedEvents_;
};
