#pragma once
// Key-value observation of a platform object's properties. A callback runs
// synchronously on the thread that changed the property, only when the value
// really changed, never when the observation is made. The handler reads the
// new value from the object itself.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace avfoundation {

class KeyValueObservable;

class NSKeyValueObservation {
 public:
  ~NSKeyValueObservation() { invalidate(); }
  // Stops the callbacks; safe to call more than once and from a callback.
  void invalidate();
  bool isValid() const;

 private:
  friend class KeyValueObservable;
  struct Registry;
  std::weak_ptr<Registry> registry_;
  std::string keyPath_;
  std::function<void()> callback_;
  mutable std::mutex mutex_;
  bool valid_ = true;
};

using NSKeyValueObservationPtr = std::shared_ptr<NSKeyValueObservation>;

class KeyValueObservable {
 public:
  KeyValueObservable();
  virtual ~KeyValueObservable() = default;
  // The observation lasts until it is invalidated or released.
  NSKeyValueObservationPtr observe(const std::string& keyPath, std::function<void()> callback);
  size_t observationCount(const std::string& keyPath) const;

 protected:
  // Calls every live observation of the key, outside any lock of the object.
  void didChangeValueForKey(const std::string& keyPath);

 private:
  std::shared_ptr<NSKeyValueObservation::Registry> registry_;
};

struct NSKeyValueObservation::Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<NSKeyValueObservation>> observations;
};

}  // namespace avfoundation
