/*
 * Observations are held by weak pointer in a registry that the observable shares with each
 * observation, and each observation guards its valid flag with its own mutex. didChangeValueForKey
 * collects the matching live observations under the registry lock and then calls them with that
 * lock released. Because of this, a callback can call observe or invalidate without needing a lock
 * that is already held.
 */
#include "platform/avfoundation/NSKeyValueObservation.h"

#include <algorithm>

namespace avfoundation {

void NSKeyValueObservation::invalidate() {
  std::lock_guard<std::mutex> lock(mutex_);
  valid_ = false;
}

bool NSKeyValueObservation::isValid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

KeyValueObservable::KeyValueObservable() : registry_(std::make_shared<NSKeyValueObservation::Registry>()) {}

NSKeyValueObservationPtr KeyValueObservable::observe(const std::string& keyPath, std::function<void()> callback) {
  auto observation = std::make_shared<NSKeyValueObservation>();
  observation->registry_ = registry_;
  observation->keyPath_ = keyPath;
  observation->callback_ = std::move(callback);
  std::lock_guard<std::mutex> lock(registry_->mutex);
  auto& list = registry_->observations;
  // Expired entries are pruned only here, when a new observation is added.
  list.erase(std::remove_if(list.begin(), list.end(), [](auto& weak) { return weak.expired(); }), list.end());
  list.push_back(observation);
  return observation;
}

size_t KeyValueObservable::observationCount(const std::string& keyPath) const {
  std::lock_guard<std::mutex> lock(registry_->mutex);
  size_t count = 0;
  // Observations that are invalidated but not yet released are not counted.
  for (auto& weak : registry_->observations)
    if (auto observation = weak.lock(); observation && observation->keyPath_ == keyPath && observation->isValid())
      ++count;
  return count;
}

void KeyValueObservable::didChangeValueForKey(const std::string& keyPath) {
  std::vector<std::shared_ptr<NSKeyValueObservation>> matching;
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    for (auto& weak : registry_->observations)
      if (auto observation = weak.lock(); observation && observation->keyPath_ == keyPath) matching.push_back(observation);
  }
  // The snapshot keeps each observation alive for the round, and validity is checked again before
  // each call, so a callback that invalidates a later observation stops it within the same round.
  for (auto& observation : matching)
    if (observation->isValid()) observation->callback_();
}

}  // namespace avfoundation
