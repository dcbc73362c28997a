/*
 * Delivers named notifications to observers matched by name and, when an observer gives one, by
 * sender. Posting takes a snapshot of the matching observers under the lock and runs their blocks
 * outside it, either at once or on each observer's queue. The shared Observer record serves as the
 * removal token. Its removed flag stops deliveries that are already queued.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>

namespace foundation {

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NSNotificationCenter center;
  return center;
}

NSNotificationCenter::ObserverToken NSNotificationCenter::addObserverForName(const std::string& name,
                                                                            const void* object,
                                                                            dispatch::QueuePtr queue,
                                                                            Block block) {
  auto observer = std::make_shared<Observer>(Observer{name, object, std::move(queue), std::move(block)});
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.push_back(observer);
  return observer;
}

void NSNotificationCenter::removeObserver(const ObserverToken& token) {
  if (!token) return;
  std::lock_guard<std::mutex> lock(mutex_);
  token->removed = true;
  observers_.erase(std::remove(observers_.begin(), observers_.end(), token), observers_.end());
}

void NSNotificationCenter::postNotificationName(const std::string& name, const void* object, const Value& userInfo) {
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& observer : observers_)
      if (observer->name == name && (!observer->object || observer->object == object)) matching.push_back(observer);
  }
  NSNotification notification{name, object, userInfo};
  for (auto& observer : matching) {
    if (observer->queue) {
      // The block holds this, so the center must outlive deliveries still waiting on a queue. The
      // removed flag is read when the block runs, so a removal after posting still stops it.
      observer->queue->async([this, observer, notification] {
        bool removed;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          removed = observer->removed;
        }
        if (!removed) observer->block(notification);
      });
    } else {
      // This path checks no flag: an observer removed by an earlier block in the same post still
      // runs.
      observer->block(notification);
    }
  }
}

size_t NSNotificationCenter::observerCount(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts by name alone, whatever sender each observer is bound to.
  return static_cast<size_t>(std::count_if(observers_.begin(), observers_.end(),
                                           [&](auto& o) { return o->name == name; }));
}

}  // namespace foundation
