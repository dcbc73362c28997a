#pragma once
// Tests: one thread, a mock clock. Nothing runs until the test drives it.
#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include "platform/dispatch/Executor.h"

namespace dispatch {

class VirtualExecutor : public Executor {
 public:
  VirtualExecutor();
  void post(const QueuePtr& queue, Task task, Duration delay) override;
  Duration monotonicNow() override { return now_; }
  std::chrono::system_clock::time_point wallNow() override;
  bool wait(Semaphore& semaphore, std::optional<Duration> timeout) override;

  // Runs every task that is due now, including those they post, without moving the clock.
  void runUntilIdle();
  // Moves the clock forward, running each task at its due time.
  void advanceBy(Duration duration);
  void setWallTime(std::chrono::system_clock::time_point wall);
  size_t pendingCount() const { return tasks_.size(); }

 private:
  struct Key {
    Duration due;
    unsigned long long sequence;
    bool operator<(const Key& other) const {
      return std::tie(due, sequence) < std::tie(other.due, other.sequence);
    }
  };
  struct Entry {
    QueuePtr queue;
    Task task;
  };
  // Runs the first runnable task due at or before `limit`; false when there is none.
  bool runOne(Duration limit);

  Duration now_{};
  std::chrono::system_clock::time_point wallEpoch_;
  unsigned long long sequence_ = 0;
  std::map<Key, Entry> tasks_;
  std::set<const Queue*> busy_;
};

}  // namespace dispatch
