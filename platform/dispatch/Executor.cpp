/*
 * Keeps the single installed executor behind a mutex and routes every queue post, semaphore wait
 * and clock read to it. A thread-local pointer, set by CurrentQueueScope while a task runs, lets a
 * queue tell whether the caller is already one of its tasks. sync() is built from async() and a
 * Semaphore, and the clocks read the executor, so virtual and real executors are reached through
 * the same calls.
 */
#include "platform/dispatch/Executor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Semaphore.h"

namespace dispatch {
namespace {
std::mutex gExecutorMutex;
std::shared_ptr<Executor> gExecutor;
thread_local Queue* tCurrentQueue = nullptr;
}  // namespace

void setExecutor(std::shared_ptr<Executor> executor) {
  std::lock_guard<std::mutex> lock(gExecutorMutex);
  gExecutor = std::move(executor);
}

std::shared_ptr<Executor> executorPtr() {
  std::lock_guard<std::mutex> lock(gExecutorMutex);
  return gExecutor;
}

// Aborting with a message makes a missing setExecutor call fail at once and visibly, instead of
// dereferencing null.
Executor& executor() {
  std::lock_guard<std::mutex> lock(gExecutorMutex);
  if (!gExecutor) {
    std::fprintf(stderr, "dispatch: no executor installed\n");
    std::abort();
  }
  return *gExecutor;
}

// The previous pointer is saved and restored by the destructor, so nested scopes hand the outer
// queue back when they end.
CurrentQueueScope::CurrentQueueScope(Queue* queue) : previous_(tCurrentQueue) { tCurrentQueue = queue; }
CurrentQueueScope::~CurrentQueueScope() { tCurrentQueue = previous_; }

Queue* currentQueue() { return tCurrentQueue; }

// Queue

std::shared_ptr<Queue> Queue::main() {
  // A function-local static is created once, on the first call, and the same queue is shared by
  // every caller.
  static auto queue = std::make_shared<Queue>(Kind::Main, "com.apple.main-thread");
  return queue;
}

std::shared_ptr<Queue> Queue::global() {
  static auto queue = std::make_shared<Queue>(Kind::Global, "com.apple.root.default-qos");
  return queue;
}

std::shared_ptr<Queue> Queue::serial(std::string label) {
  return std::make_shared<Queue>(Kind::Serial, std::move(label));
}

std::shared_ptr<Queue> Queue::serialOnOwnThread(std::string label) {
  return std::make_shared<Queue>(Kind::Serial, std::move(label), true);
}

void Queue::async(Task task) { executor().post(shared_from_this(), std::move(task), Duration::zero()); }

void Queue::asyncAfter(Duration delay, Task task) {
  // A negative delay is clamped to zero, so it is posted like an immediate task.
  executor().post(shared_from_this(), std::move(task), delay < Duration::zero() ? Duration::zero() : delay);
}

void Queue::sync(Task task) {
  // Posting to the queue the caller is already running on would wait for a task that can only
  // start after this one ends.
  if (isCurrent()) {
    task();
    return;
  }
  // The semaphore and the task live in this frame. Capturing them by reference relies on
  // done.wait() not returning until the posted task has called signal().
  Semaphore done;
  async([&] {
    task();
    done.signal();
  });
  done.wait();
}

bool Queue::isCurrent() const { return tCurrentQueue == this; }

// Semaphore

void Semaphore::signal() {
  // Notified under the lock: a woken waiter may destroy the semaphore as soon as it returns.
  std::lock_guard<std::mutex> lock(mutex_);
  ++value_;
  cv_.notify_one();
}

bool Semaphore::tryAcquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Never blocks, so an executor can poll the semaphore without parking the thread.
  if (value_ > 0) {
    --value_;
    return true;
  }
  return false;
}

// Goes through the executor so that a virtual executor can run other work while this call waits.
bool Semaphore::wait(std::optional<Duration> timeout) { return executor().wait(*this, timeout); }

// Clock

Duration Clock::monotonic() { return executor().monotonicNow(); }
std::chrono::system_clock::time_point Clock::wall() { return executor().wallNow(); }
double Clock::wallMillisSince1970() {
  auto since = wall().time_since_epoch();
  return std::chrono::duration<double, std::milli>(since).count();
}

}  // namespace dispatch
