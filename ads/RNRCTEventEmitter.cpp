#include "ads/RNRCTEventEmitter.h"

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

std::shared_ptr<runtime::Bridge> RNRCTEventEmitter::hearingLocked(const std::string& name) const {
  if (!isObservingLocked() || jsListeners_.count(name) == 0) return nullptr;
  return bridge_.lock();
}

// A replay moves the body out, so it frees no bodies of its own.
void RNRCTEventEmitter::emit(runtime::Bridge& runtime, Entry& entry) {
  Value args = Value::array();
  args.get_ref<Value::array_t&>().reserve(entry.body ? 2 : 1);
  args.push_back("rnapp_" + entry.name);
  if (entry.body) args.push_back(std::move(*entry.body));
  runtime.emitDeviceEvent(std::move(args));
}

void RNRCTEventEmitter::sendEventWithNameBody(const std::string& name, const std::optional<Value>& body) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  Entry entry{name, body};
  if (auto runtime = hearingLocked(name)) return emit(*runtime, entry);
  std::lock_guard<std::recursive_mutex> queue(queueLock_);
  queuedEvents_.push_back(std::move(entry));
}

// A replay sends each entry of a snapshot and then takes every entry equal to it
// out of the queue; an entry that could not be emitted is appended again by the
// send and taken out at once. So each replayed entry is emitted when its name
// can be heard and dropped otherwise, in order, with equal entries each sent;
// that is done here in one pass instead of one scan of the queue per entry.
// Emitting only queues work for the bundle, so nothing changes the listeners or
// the runtime while the listener lock is held: whether a name is heard is
// decided once per run of entries of that name.
void RNRCTEventEmitter::notifyJsReady(bool ready) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  jsReady_ = ready;
  if (!ready) return;
  std::deque<Entry> snapshot;
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock_);
    snapshot.swap(queuedEvents_);
  }
  const std::string* lastName = nullptr;
  std::shared_ptr<runtime::Bridge> runtime;
  for (auto& entry : snapshot) {
    if (!lastName || entry.name != *lastName) {
      runtime = hearingLocked(entry.name);
      lastName = &entry.name;
    }
    if (runtime) emit(*runtime, entry);
  }
}

// Entries of other names stay queued, in their order.
void RNRCTEventEmitter::addListener(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  ++jsListenerCount_;
  ++jsListeners_[name];
  std::deque<Entry> snapshot;
  {
    std::lock_guard<std::recursive_mutex> queue(queueLock_);
    snapshot.swap(queuedEvents_);
  }
  auto runtime = hearingLocked(name);
  std::deque<Entry> kept;
  for (auto& entry : snapshot) {
    if (entry.name != name)
      kept.push_back(std::move(entry));
    else if (runtime)
      emit(*runtime, entry);
  }
  std::lock_guard<std::recursive_mutex> queue(queueLock_);
  queuedEvents_.swap(kept);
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
