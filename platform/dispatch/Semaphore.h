#pragma once
// A counting semaphore. A wait on the virtual executor runs other queues' work
// until the semaphore is signalled or the virtual time-out passes.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class Semaphore {
 public:
  explicit Semaphore(long value = 0) : value_(value) {}
  void signal();
  // Waits for the count; no timeout waits forever. Returns false on time-out.
  bool wait(std::optional<Duration> timeout = std::nullopt);

  // Used by executors: take one unit if available.
  bool tryAcquire();
  std::mutex& mutex() { return mutex_; }
  std::condition_variable& condition() { return cv_; }
  long valueLocked() const { return value_; }
  void decrementLocked() { --value_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long value_;
};

}  // namespace dispatch
