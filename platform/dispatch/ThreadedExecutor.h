#pragma once
// The host: a main thread with its run loop, a thread per serial queue, and a
// global pool that grows when its work blocks on a semaphore.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Executor.h"

namespace dispatch {

class ThreadedExecutor : public Executor {
 public:
  ThreadedExecutor();
  ~ThreadedExecutor() override;
  void post(const QueuePtr& queue, Task task, Duration delay) override;
  Duration monotonicNow() override;
  std::chrono::system_clock::time_point wallNow() override;
  bool wait(Semaphore& semaphore, std::optional<Duration> timeout) override;

  // Runs the main queue on the calling thread until stop() is called.
  void runMainLoop();
  void stop();

 private:
  struct Worker;
  void deliver(const QueuePtr& queue, Task task);
  void schedulerLoop();
  void globalLoop();
  Worker& workerFor(const QueuePtr& queue);

  std::chrono::steady_clock::time_point epoch_;
  std::mutex mutex_;
  std::condition_variable mainCv_, globalCv_, schedulerCv_;
  std::deque<Task> mainTasks_;
  std::deque<Task> globalTasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<QueuePtr, Task>> delayed_;
  std::map<const Queue*, std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> globalThreads_;
  size_t globalIdle_ = 0;
  size_t globalBlocked_ = 0;
  bool stopping_ = false;
  bool mainStopped_ = false;
  std::thread scheduler_;
};

}  // namespace dispatch
