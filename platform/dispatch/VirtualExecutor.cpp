/*
 * Runs tests' tasks on one thread under a virtual clock. Posts from the owner thread go straight
 * into the schedule, while other threads' posts wait in a locked inbox that each runOne first
 * moves in. Tasks due now wait in a deque in run order, later ones in a map keyed by due time and
 * post sequence, and setNow moves them across as the clock reaches them. runOne skips a serial
 * queue whose task is already on the stack, so advanceBy and wait move the clock only to the next
 * delayed task that can run.
 */
#include "platform/dispatch/VirtualExecutor.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Semaphore.h"

namespace dispatch {

namespace {
// How long a wait blocks for real I/O before declaring the test stuck.
constexpr std::chrono::seconds kExternalWorkGuard{120};
}  // namespace

// The wall clock is this epoch plus the virtual time, until setWallTime moves the epoch.
VirtualExecutor::VirtualExecutor()
    : wallEpoch_(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))),
      owner_(std::this_thread::get_id()) {}

void VirtualExecutor::post(const QueuePtr& queue, Task task, Duration delay) {
  // Only the owner thread touches due_, later_ and busy_, which have no lock; every other thread
  // goes through the inbox.
  if (std::this_thread::get_id() != owner_) {
    {
      std::lock_guard<std::mutex> lock(inboxMutex_);
      inbox_.push_back(Posted{queue, std::move(task), delay});
    }
    inboxChanged_.notify_all();
    return;
  }
  schedule(queue, std::move(task), delay);
}

void VirtualExecutor::schedule(QueuePtr queue, Task task, Duration delay) {
  if (delay <= Duration::zero()) {
    due_.push_back(Entry{std::move(queue), std::move(task)});
    ++dueCount_;
    ++sequence_;
    return;
  }
  later_.emplace(Key{now_ + delay, sequence_++}, Entry{std::move(queue), std::move(task)});
}

void VirtualExecutor::setNow(Duration now) {
  now_ = now;
  // The map yields equal due times in post order: tasks due at 5 with sequences 3 and 1 join due_
  // as 1, then 3.
  while (!later_.empty() && later_.begin()->first.due <= now_) {
    auto first = later_.begin();
    due_.push_back(std::move(first->second));
    ++dueCount_;
    later_.erase(first);
  }
}

void VirtualExecutor::drainInbox() {
  std::vector<Posted> posted;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    if (inbox_.empty()) return;
    // The swap lets schedule run without inboxMutex_, and a post made meanwhile lands in the
    // emptied inbox for the next drain.
    posted.swap(inbox_);
  }
  for (auto& item : posted) schedule(std::move(item.queue), std::move(item.task), item.delay);
}

size_t VirtualExecutor::pendingCount() const {
  std::lock_guard<std::mutex> lock(inboxMutex_);
  // dueCount_ is used rather than due_.size() because taken entries leave empty ones behind in
  // due_.
  return dueCount_ + later_.size() + inbox_.size();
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
  // True as soon as an inbox post exists or no external work is outstanding; false only when the
  // real timeout passes.
  return inboxChanged_.wait_for(lock, timeout, [&] { return !inbox_.empty() || externalWork_ == 0; });
}

std::chrono::system_clock::time_point VirtualExecutor::wallNow() {
  return wallEpoch_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_);
}

void VirtualExecutor::setWallTime(std::chrono::system_clock::time_point wall) {
  // The epoch absorbs the current virtual time, so wallNow returns `wall` at once and then
  // advances with the clock.
  wallEpoch_ = wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_);
}

bool VirtualExecutor::runOne() {
  drainInbox();
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    // A serial queue whose task is already on the stack (we are inside a wait) must not run again.
    if (!it->queue || isBusy(it->queue.get())) continue;
    Entry entry = std::move(*it);
    // Emptying the entry in place keeps the order of those behind it; the loop below trims emptied
    // entries only from the front.
    it->queue.reset();
    it->task = nullptr;
    --dueCount_;
    while (!due_.empty() && !due_.front().queue) due_.pop_front();
    Queue* queue = entry.queue.get();
    bool serial = queue->kind() != Queue::Kind::Global;
    // Global tasks are never marked busy, so a wait inside one can run more of them.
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
  while (runOne()) {
  }
}

void VirtualExecutor::advanceBy(Duration duration) {
  Duration target = now_ + duration;
  for (;;) {
    if (runOne()) continue;
    // Whatever is due now waits on a busy queue; the clock moves to the next task that can run.
    Duration next = target + Duration(1);
    for (auto& [key, entry] : later_) {
      if (isBusy(entry.queue.get())) continue;
      next = key.due;
      break;
    }
    if (next > target) break;
    setNow(next);
  }
  // The clock ends on the target even when nothing was due there.
  if (target > now_) setNow(target);
  runUntilIdle();
}

bool VirtualExecutor::wait(Semaphore& semaphore, std::optional<Duration> timeout) {
  const bool bounded = timeout.has_value();
  const Duration deadline = bounded ? now_ + *timeout : Duration::max();
  for (;;) {
    if (semaphore.tryAcquire()) return true;
    if (runOne()) continue;
    // Real I/O takes no virtual time: wait for it before moving the clock.
    if (hasExternalWork()) {
      if (!waitForExternalWork(kExternalWorkGuard)) {
        std::fprintf(stderr, "dispatch: a semaphore wait gave up on external work that never posted back\n");
        std::abort();
      }
      continue;
    }
    bool moved = false;
    for (auto& [key, entry] : later_) {
      if (isBusy(entry.queue.get())) continue;
      // Only the first delayed task whose queue is free counts; past the deadline, the clock jumps
      // to the deadline instead.
      if (key.due <= deadline) {
        setNow(key.due);
        moved = true;
      }
      break;
    }
    if (moved) continue;
    if (!bounded) {
      std::fprintf(stderr, "dispatch: an unbounded semaphore wait can never be signalled\n");
      std::abort();
    }
    setNow(deadline);
    // The deadline has passed in virtual time; one last try decides the result.
    return semaphore.tryAcquire();
  }
}

}  // namespace dispatch
