#pragma once
// Tests: one thread, a mock clock. Nothing runs until the test drives it.
// Foreign threads (real I/O such as URL transfers) may post too: their work waits
// in a locked inbox until the executor's thread next runs tasks.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dispatch/Executor.h"

namespace dispatch {

class VirtualExecutor : public Executor {
 public:
  VirtualExecutor();
  void post(const QueuePtr& queue, Task task, Duration delay) override;
  Duration monotonicNow() override { return now_; }
  std::chrono::system_clock::time_point wallNow() override;
  // Runs other work until signalled. While external work is outstanding it blocks in
  // real time for that work's posts before moving the virtual clock, so an unbounded
  // wait on a transfer's result does not give up. A foreign thread signals by posting.
  bool wait(Semaphore& semaphore, std::optional<Duration> timeout) override;

  // Runs every task that is due now, including those they post, without moving the clock.
  void runUntilIdle();
  // Moves the clock forward, running each task at its due time.
  void advanceBy(Duration duration);
  void setWallTime(std::chrono::system_clock::time_point wall);
  size_t pendingCount() const;

  void beginExternalWork() override;
  void endExternalWork() override;
  // True while external work is outstanding or its posts wait in the inbox.
  bool hasExternalWork() const;
  // Blocks in real time until a foreign thread has posted or no external work is
  // outstanding; false when the timeout passed first. Virtual time does not move.
  bool waitForExternalWork(std::chrono::milliseconds timeout);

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
  struct Posted {
    QueuePtr queue;
    Task task;
    Duration delay;
  };
  // Runs the first runnable task that is due now; false when there is none.
  bool runOne();
  void schedule(QueuePtr queue, Task task, Duration delay);
  // Moves foreign posts into the schedule, in the order they were made.
  void drainInbox();
  // Sets the clock and moves the delayed tasks that have come due behind the due ones.
  void setNow(Duration now);
  bool isBusy(const Queue* queue) const { return queue->kind() != Queue::Kind::Global && busy_.count(queue) > 0; }

  Duration now_{};
  std::chrono::system_clock::time_point wallEpoch_;
  unsigned long long sequence_ = 0;
  // Tasks run in (due time, post order). Those due by now_ wait in `due_`, already in
  // that order (a post for now lands behind every earlier one, and delayed tasks join
  // when the clock reaches them), so posting and taking them costs O(1) however many
  // wait. A task taken from behind a busy queue's leaves an empty entry there.
  std::deque<Entry> due_;
  size_t dueCount_ = 0;
  // Tasks due after now_.
  std::map<Key, Entry> later_;
  std::set<const Queue*> busy_;

  const std::thread::id owner_;
  mutable std::mutex inboxMutex_;
  std::condition_variable inboxChanged_;
  std::vector<Posted> inbox_;
  size_t externalWork_ = 0;
};

}  // namespace dispatch
