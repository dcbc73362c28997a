#pragma once
// The executor behind every queue. Exactly one is installed at a time.
#include <chrono>
#include <memory>
#include <optional>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class Semaphore;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(const QueuePtr& queue, Task task, Duration delay) = 0;
  virtual Duration monotonicNow() = 0;
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  // Blocks until the semaphore can be taken or the timeout passes.
  virtual bool wait(Semaphore& semaphore, std::optional<Duration> timeout) = 0;

  // Work running on a foreign thread (real I/O) that will post back here. While any
  // is outstanding, an executor that drives time itself waits for it instead of
  // concluding that nothing more can happen. post() must be callable from such threads.
  virtual void beginExternalWork() {}
  virtual void endExternalWork() {}
};

// Holds one unit of external work on an executor for its lifetime.
class ExternalWork {
 public:
  explicit ExternalWork(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {
    if (executor_) executor_->beginExternalWork();
  }
  ~ExternalWork() {
    if (executor_) executor_->endExternalWork();
  }
  ExternalWork(const ExternalWork&) = delete;
  ExternalWork& operator=(const ExternalWork&) = delete;
  const std::shared_ptr<Executor>& executor() const { return executor_; }

 private:
  std::shared_ptr<Executor> executor_;
};

void setExecutor(std::shared_ptr<Executor> executor);
Executor& executor();
std::shared_ptr<Executor> executorPtr();

// Marks the calling thread as running a task of `queue` for the scope.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(Queue* queue);
  ~CurrentQueueScope();
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  Queue* previous_;
};

}  // namespace dispatch
