#include "ads/RNRCTEventEmitter.h"

#include <vector>

RNRCTEventEmitter& RNRCTEventEmitter::shared() {
  static RNRCTEventEmitter* channel = new RNRCTEventEmitter();  // outlives every runtime and static
  return *channel;
}

std::shared_ptr<runtime::Bridge> RNRCTEventEmitter::bridge() const {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  return bridge_.lock();
}

void RNRCTEventEmitter::setBridge(const std::shared_ptr<runtime::Bridge>& bridge) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  bridge_ = bridge;
}

// The body moves into the event once it is sure to be emitted, so a replay
// frees no bodies of its own; an entry that stays queued is left whole.
bool RNRCTEventEmitter::emitLocked(Entry& entry) {
  auto runtime = bridge_.lock();
  if (!runtime || !isObservingLocked() || jsListeners_.count(entry.name) == 0) return false;
  Value args = Value::array({"rnapp_" + entry.name});
  if (entry.body) args.push_back(std::move(*entry.body));
  runtime->emitDeviceEvent(std::move(args));
  return true;
}

void RNRCTEventEmitter::sendLocked(Entry entry) {
  if (emitLocked(entry)) return;
  std::lock_guard<std::recursive_mutex> queue(queueLock_);
  queuedEvents_.push_back(std::move(entry));
}

void RNRCTEventEmitter::sendEventWithNameBody(const std::string& name, const std::optional<Value>& body) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  sendLocked(Entry{name, body});
}

// A replay sends each entry of a snapshot and then takes every entry equal to it
// out of the queue; an entry that could not be emitted is appended again by the
// send and taken out at once. Nothing else changes the queue while the listener
// lock is held, so the outcome is: each replayed entry is emitted when its name
// can be heard and dropped otherwise, in order, with equal entries each sent.
// That is done here in one pass instead of one scan of the queue per entry.
void RNRCTEventEmitter::notifyJsReady(bool ready) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  jsReady_ = ready;
  if (!ready) return;
  std::deque<Entry> snapshot;
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock_);
    snapshot.swap(queuedEvents_);
  }
  for (auto& entry : snapshot) emitLocked(entry);
}

void RNRCTEventEmitter::addListener(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  ++jsListenerCount_;
  ++jsListeners_[name];
  std::vector<Entry> replay;
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock_);
    std::deque<Entry> kept;
    for (auto& entry : queuedEvents_) {
      if (entry.name == name)
        replay.push_back(std::move(entry));
      else
        kept.push_back(std::move(entry));
    }
    queuedEvents_.swap(kept);
  }
  for (auto& entry : replay) emitLocked(entry);
}

void RNRCTEventEmitter::removeListenersAll(const std::string& name, bool all) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  auto it = jsListeners_.find(name);
  if (it == jsListeners_.end()) return;
  int64_t count = it->second;
  if (count < 2 || all)
    jsListeners_.erase(it);
  else
    it->second = count - 1;
  jsListenerCount_ -= all ? count : 1;
}

foundation::Value RNRCTEventEmitter::getListenersDictionary() {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  Value events = Value::object();
  for (auto& [name, count] : jsListeners_) events[name] = count;
  uint64_t queued;
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock_);
    queued = queuedEvents_.size();
  }
  return Value{{"listeners", jsListenerCount_}, {"queued", queued}, {"events", std::move(events)}};
}

bool RNRCTEventEmitter::isObserving() {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  return isObservingLocked();
}

void RNRCTEventEmitter::invalidate() {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  jsReady_ = false;
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock_);
    queuedEvents_.clear();
  }
  jsListeners_.clear();
  jsListenerCount_ = 0;
}

void RNRCTEventEmitter::resetForNewProcess() {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  invalidate();
  bridge_.reset();
}
