#pragma once
// The host: a main thread with its run loop, and two pools of threads.
//
// Serial queues share one pool: a queue with work is a lane, taken by one pool
// thread at a time (so its tasks run in order), one task per turn. A lane exists
// only while its queue has work, so nothing of a released queue outlives its last
// task. A pool thread that finds no lane waits idle; beyond a few idle threads it
// retires. One idle thread at a time spins for a few microseconds before it sleeps,
// so that work posted right after (a module's reply to the bundle) is taken
// without a wake-up; a post wakes a sleeper only when no spinner is there for it. The
// pools' lock is taken by trying briefly before sleeping on it. The global
// queue has a pool of its own that grows when its work blocks on a semaphore. Both pools
// are bounded. A queue made to run on its own thread gets one, for the executor's life.
//
// Every join has a bound: a thread that has not ended by then (stuck in its exit, or
// in a task) is detached and counted by shutdown().
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Executor.h"

namespace dispatch {

class ThreadedExecutor : public Executor {
 public:
  // At most this many threads run serial queues, and as many the global queue.
  static constexpr size_t kMaxSerialThreads = 64;
  static constexpr size_t kMaxGlobalThreads = 64;
  // Idle serial threads kept for the next work; more retire at once.
  static constexpr size_t kIdleSerialThreads = 2;
  // How long an idle serial thread spins before it sleeps, and how many spin at once.
  static constexpr std::chrono::microseconds kSpinBeforeSleep{50};
  static constexpr size_t kMaxSpinningThreads = 1;

  ThreadedExecutor();
  ~ThreadedExecutor() override;
  void post(const QueuePtr& queue, Task task, Duration delay) override;
  Duration monotonicNow() override;
  std::chrono::system_clock::time_point wallNow() override;
  bool wait(Semaphore& semaphore, std::optional<Duration> timeout) override;

  // Runs the main queue on the calling thread until stop() is called.
  void runMainLoop();
  void stop();

  // Waits until no serial queue has work left and the scheduler has joined every
  // retired thread. False when the timeout passes first.
  bool waitUntilSerialIdle(Duration timeout);

  // Ends the pools from any thread: queued and delayed work is dropped, running
  // tasks finish, and every pool thread but the caller's is joined. A thread still
  // inside its task, or not yet ended, when the timeout passes is left running (and
  // counted in the answer, with the caller's). The main loop is left to stop().
  size_t shutdown(Duration timeout);

  // Threads the pools own right now (for the log and the benchmarks).
  size_t serialThreadCount();
  size_t globalThreadCount();

 private:
  struct Lane {
    QueuePtr queue;
    std::deque<Task> tasks;
    bool running = false;
  };
  struct PoolThread {
    std::thread thread;
    bool exited = false;
  };
  // The thread of a queue that runs on its own one.
  struct OwnThread {
    QueuePtr queue;
    std::deque<Task> tasks;
    std::condition_variable cv;
    std::thread thread;
    bool running = false;
    bool exited = false;
  };

  void deliver(const QueuePtr& queue, Task task);
  void schedulerLoop();
  void globalLoop(PoolThread* self);
  void serialLoop(PoolThread* self);
  void ownLoop(OwnThread* self);
  // Retired threads that did not end within a join's slice, tried again later.
  void joinRetiredLocked(std::unique_lock<std::mutex>& lock);
  // Called with the lock held, which it drops while it spins. True when a lane is ready.
  bool spinForWorkLocked(std::unique_lock<std::mutex>& lock);
  // Called with the lock held.
  void spawnSerialLocked();
  void spawnGlobalLocked();
  void retireLocked(std::list<PoolThread>& pool, PoolThread* self);
  std::vector<std::thread> takeRetiredLocked();
  bool serialIdleLocked() const;

  std::chrono::steady_clock::time_point epoch_;
  std::mutex mutex_;
  std::condition_variable mainCv_, globalCv_, schedulerCv_, serialCv_, settledCv_;
  std::deque<Task> mainTasks_;
  std::deque<Task> globalTasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<QueuePtr, Task>> delayed_;
  std::unordered_map<const Queue*, std::unique_ptr<Lane>> lanes_;  // queues with work
  std::deque<Lane*> ready_;                                        // lanes waiting for a thread
  std::list<PoolThread> serialThreads_;
  std::list<PoolThread> globalThreads_;
  std::vector<std::thread> retired_;  // exited or exiting, joined by the scheduler
  std::vector<std::thread> lingering_;  // retired, not ended within a join's slice
  std::unordered_map<const Queue*, std::unique_ptr<OwnThread>> ownThreads_;
  size_t joining_ = 0;                // taken from retired_ and being joined
  size_t serialIdle_ = 0;
  size_t serialSpinning_ = 0;
  // ready_.size() and stopping_, readable by a spinning thread without the lock.
  std::atomic<size_t> readyCount_{0};
  std::atomic<bool> stoppingFlag_{false};
  size_t globalIdle_ = 0;
  size_t runningLanes_ = 0;
  bool stopping_ = false;
  bool mainStopped_ = false;
  std::thread scheduler_;
};

}  // namespace dispatch
