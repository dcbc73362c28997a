#include "platform/dispatch/VirtualExecutor.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Semaphore.h"

namespace dispatch {

namespace {
// How long a wait blocks for real I/O before declaring the test stuck.
constexpr std::chrono::seconds kExternalWorkGuard{120};
}  // namespace

VirtualExecutor::VirtualExecutor()
    : wallEpoch_(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))),
      owner_(std::this_thread::get_id()) {}

void VirtualExecutor::post(const QueuePtr& queue, Task task, Duration delay) {
  if (std::this_thread::get_id() != owner_) {
    {
      std::lock_guard<std::mutex> lock(inboxMutex_);
      inbox_.push_back(Posted{queue, std::move(task), delay});
    }
    inboxChanged_.notify_all();
    return;
  }
  tasks_.emplace(Key{now_ + delay, sequence_++}, Entry{queue, std::move(task)});
}

void VirtualExecutor::drainInbox() {
  std::vector<Posted> posted;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    if (inbox_.empty()) return;
    posted.swap(inbox_);
  }
  for (auto& item : posted)
    tasks_.emplace(Key{now_ + item.delay, sequence_++}, Entry{std::move(item.queue), std::move(item.task)});
}

size_t VirtualExecutor::pendingCount() const {
  std::lock_guard<std::mutex> lock(inboxMutex_);
  return tasks_.size() + inbox_.size();
}

void VirtualExecutor::beginExternalWork() {
  std::lock_guard<std::mutex> lock(inboxMutex_);
  ++externalWork_;
}

void VirtualExecutor::endExternalWork() {
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    if (externalWork_ > 0) --externalWork_;
  }
  inboxChanged_.notify_all();
}

bool VirtualExecutor::hasExternalWork() const {
  std::lock_guard<std::mutex> lock(inboxMutex_);
  return externalWork_ > 0 || !inbox_.empty();
}

bool VirtualExecutor::waitForExternalWork(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(inboxMutex_);
  return inboxChanged_.wait_for(lock, timeout, [&] { return !inbox_.empty() || externalWork_ == 0; });
}

std::chrono::system_clock::time_point VirtualExecutor::wallNow() {
  return wallEpoch_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_);
}

void VirtualExecutor::setWallTime(std::chrono::system_clock::time_point wall) {
  wallEpoch_ = wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_);
}

bool VirtualExecutor::runOne(Duration limit) {
  drainInbox();
  for (auto it = tasks_.begin(); it != tasks_.end() && it->first.due <= limit; ++it) {
    Queue* queue = it->second.queue.get();
    // A serial queue whose task is already on the stack (we are inside a wait) must not run again.
    if (queue->kind() != Queue::Kind::Global && busy_.count(queue)) continue;
    Entry entry = std::move(it->second);
    tasks_.erase(it);
    bool serial = queue->kind() != Queue::Kind::Global;
    if (serial) busy_.insert(queue);
    {
      CurrentQueueScope scope(queue);
      entry.task();
    }
    if (serial) busy_.erase(queue);
    return true;
  }
  return false;
}

void VirtualExecutor::runUntilIdle() {
  while (runOne(now_)) {
  }
}

void VirtualExecutor::advanceBy(Duration duration) {
  Duration target = now_ + duration;
  for (;;) {
    if (runOne(now_)) continue;
    Duration next = target + Duration(1);
    for (auto& [key, entry] : tasks_) {
      const Queue* queue = entry.queue.get();
      if (queue->kind() != Queue::Kind::Global && busy_.count(queue)) continue;
      next = key.due;
      break;
    }
    if (next > target) break;
    now_ = next;
  }
  if (target > now_) now_ = target;
  runUntilIdle();
}

bool VirtualExecutor::wait(Semaphore& semaphore, std::optional<Duration> timeout) {
  const bool bounded = timeout.has_value();
  const Duration deadline = bounded ? now_ + *timeout : Duration::max();
  for (;;) {
    if (semaphore.tryAcquire()) return true;
    if (runOne(now_)) continue;
    // Real I/O takes no virtual time: wait for it before moving the clock.
    if (hasExternalWork()) {
      if (!waitForExternalWork(kExternalWorkGuard)) {
        std::fprintf(stderr, "dispatch: a semaphore wait gave up on external work that never posted back\n");
        std::abort();
      }
      continue;
    }
    bool moved = false;
    for (auto& [key, entry] : tasks_) {
      const Queue* queue = entry.queue.get();
      if (queue->kind() != Queue::Kind::Global && busy_.count(queue)) continue;
      if (key.due <= deadline) {
        now_ = key.due;
        moved = true;
      }
      break;
    }
    if (moved) continue;
    if (!bounded) {
      std::fprintf(stderr, "dispatch: an unbounded semaphore wait can never be signalled\n");
      std::abort();
    }
    now_ = deadline;
    return semaphore.tryAcquire();
  }
}

}  // namespace dispatch
