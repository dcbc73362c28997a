#include "platform/dispatch/ThreadedExecutor.h"

#include <pthread.h>

#include <algorithm>
#include <ctime>
#include <immintrin.h>
#include <new>

#include "platform/dispatch/Semaphore.h"

namespace dispatch {
namespace {
enum class PoolKind { None, Serial, Global, Own };
thread_local PoolKind tPool = PoolKind::None;
constexpr size_t kIdleGlobalThreads = 4;

// The pool's lock is held for well under a microsecond at a time, by the thread that posts, the
// one that takes the lane and the one that ends a turn, so a hand-off often meets it taken. It is
// tried for a while before sleeping on it: that sleep would cost both threads a trip through the
// kernel (the wait, then the owner's wake-up call as it unlocks).
constexpr int kLockTries = 128;
void lockBriefly(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kLockTries; ++i) {
    if (lock.try_lock()) return;
    _mm_pause();
  }
  lock.lock();
}

// A retired thread is joined in this slice, or tried again later.
constexpr auto kJoinSlice = std::chrono::milliseconds(10);
constexpr auto kLingeringRetry = std::chrono::milliseconds(100);

// Joins the thread if it ends by the deadline; true then, and the thread object is
// empty. Otherwise it is left as it was, still joinable.
bool joinUntil(std::thread& thread, std::chrono::steady_clock::time_point deadline) {
  if (!thread.joinable()) return true;
  auto left = deadline - std::chrono::steady_clock::now();
  if (left < std::chrono::steady_clock::duration::zero()) left = std::chrono::steady_clock::duration::zero();
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + until.tv_nsec;
  until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (pthread_timedjoin_np(thread.native_handle(), nullptr, &until) != 0) return false;
  // Joined behind std::thread's back: a new, empty object takes the old one's place (its
  // destructor would end the process for a thread it still thinks joinable).
  new (&thread) std::thread();
  return true;
}
}  // namespace

ThreadedExecutor::ThreadedExecutor() : epoch_(std::chrono::steady_clock::now()) {
  scheduler_ = std::thread([this] { schedulerLoop(); });
}

ThreadedExecutor::~ThreadedExecutor() {
  shutdown(std::chrono::hours(24 * 365));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mainStopped_ = true;
  }
  mainCv_.notify_all();
}

Duration ThreadedExecutor::monotonicNow() {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - epoch_);
}

std::chrono::system_clock::time_point ThreadedExecutor::wallNow() { return std::chrono::system_clock::now(); }

void ThreadedExecutor::post(const QueuePtr& queue, Task task, Duration delay) {
  if (delay > Duration::zero()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      auto due = std::chrono::steady_clock::now() + delay;
      delayed_.emplace(due, std::make_pair(queue, std::move(task)));
    }
    schedulerCv_.notify_all();
    return;
  }
  deliver(queue, std::move(task));
}

void ThreadedExecutor::deliver(const QueuePtr& queue, Task task) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  lockBriefly(lock);
  if (stopping_) {
    lock.unlock();
    return;  // the task is destroyed outside the lock
  }
  switch (queue->kind()) {
    case Queue::Kind::Main:
      mainTasks_.push_back(std::move(task));
      lock.unlock();
      mainCv_.notify_one();
      return;
    case Queue::Kind::Global:
      globalTasks_.push_back(std::move(task));
      if (globalIdle_ == 0) spawnGlobalLocked();
      lock.unlock();
      globalCv_.notify_one();
      return;
    case Queue::Kind::Serial: {
      if (queue->hasOwnThread()) {
        auto& own = ownThreads_[queue.get()];
        if (!own) {
          own = std::make_unique<OwnThread>();
          own->queue = queue;
          OwnThread* self = own.get();
          own->thread = std::thread([this, self] { ownLoop(self); });
        }
        own->tasks.push_back(std::move(task));
        // Entries live as long as the executor: the pointer stays good after the unlock.
        OwnThread* target = own.get();
        lock.unlock();
        target->cv.notify_one();
        return;
      }
      auto& lane = lanes_[queue.get()];
      if (lane) {
        // Queued or running: it is taken again after its current turn.
        lane->tasks.push_back(std::move(task));
        return;
      }
      lane = std::make_unique<Lane>();
      lane->queue = queue;
      lane->tasks.push_back(std::move(task));
      ready_.push_back(lane.get());
      readyCount_.store(ready_.size(), std::memory_order_release);
      if (serialIdle_ == 0) spawnSerialLocked();
      // A spinning thread takes the lane without a wake-up.
      const bool wake = ready_.size() > serialSpinning_;
      lock.unlock();
      if (wake) serialCv_.notify_one();
      return;
    }
  }
}

void ThreadedExecutor::spawnSerialLocked() {
  if (serialThreads_.size() >= kMaxSerialThreads) return;
  auto& slot = serialThreads_.emplace_back();
  PoolThread* self = &slot;
  slot.thread = std::thread([this, self] { serialLoop(self); });
}

void ThreadedExecutor::spawnGlobalLocked() {
  if (globalThreads_.size() >= kMaxGlobalThreads) return;
  auto& slot = globalThreads_.emplace_back();
  PoolThread* self = &slot;
  slot.thread = std::thread([this, self] { globalLoop(self); });
}

void ThreadedExecutor::retireLocked(std::list<PoolThread>& pool, PoolThread* self) {
  auto it = std::find_if(pool.begin(), pool.end(), [&](const PoolThread& t) { return &t == self; });
  if (it == pool.end()) return;
  // The scheduler joins it once it has returned: an exited thread that nobody joins keeps its stack.
  retired_.push_back(std::move(it->thread));
  pool.erase(it);
  schedulerCv_.notify_all();
  settledCv_.notify_all();
}

std::vector<std::thread> ThreadedExecutor::takeRetiredLocked() {
  std::vector<std::thread> retired;
  retired.swap(retired_);
  return retired;
}

bool ThreadedExecutor::serialIdleLocked() const {
  for (const auto& [queue, own] : ownThreads_)
    if (own->running || !own->tasks.empty()) return false;
  return lanes_.empty() && serialIdle_ == serialThreads_.size() && retired_.empty() && lingering_.empty() &&
         joining_ == 0;
}

void ThreadedExecutor::ownLoop(OwnThread* self) {
  tPool = PoolKind::Own;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    self->cv.wait(lock, [&] { return stopping_ || !self->tasks.empty(); });
    if (stopping_) break;
    Task task = std::move(self->tasks.front());
    self->tasks.pop_front();
    self->running = true;
    lock.unlock();
    {
      CurrentQueueScope scope(self->queue.get());
      task();
    }
    task = nullptr;
    lock.lock();
    self->running = false;
    if (self->tasks.empty()) settledCv_.notify_all();
  }
  self->exited = true;
  settledCv_.notify_all();
}

void ThreadedExecutor::joinRetiredLocked(std::unique_lock<std::mutex>& lock) {
  auto retired = takeRetiredLocked();
  for (auto& thread : lingering_) retired.push_back(std::move(thread));
  lingering_.clear();
  joining_ = retired.size();
  lock.unlock();
  std::vector<std::thread> left;
  for (auto& thread : retired) {
    // A retired thread is past its last use of the lock: the join waits only for its exit, which
    // its thread-local clean-up may hold up.
    if (!joinUntil(thread, std::chrono::steady_clock::now() + kJoinSlice)) left.push_back(std::move(thread));
  }
  retired.clear();
  lock.lock();
  joining_ = 0;
  for (auto& thread : left) lingering_.push_back(std::move(thread));
  settledCv_.notify_all();
}

void ThreadedExecutor::serialLoop(PoolThread* self) {
  tPool = PoolKind::Serial;
  std::unique_lock<std::mutex> lock(mutex_);
  Lane* kept = nullptr;  // the lane of the last turn, when no other lane was waiting
  for (;;) {
    if (!kept && ready_.empty()) {
      if (stopping_ || serialIdle_ >= kIdleSerialThreads) {
        retireLocked(serialThreads_, self);
        return;
      }
      ++serialIdle_;
      if (serialIdleLocked()) settledCv_.notify_all();
      if (!spinForWorkLocked(lock)) serialCv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
      --serialIdle_;
      continue;
    }
    Lane* lane = kept;
    kept = nullptr;
    if (!lane) {
      lane = ready_.front();
      ready_.pop_front();
      readyCount_.store(ready_.size(), std::memory_order_relaxed);
    }
    lane->running = true;
    ++runningLanes_;
    Task task = std::move(lane->tasks.front());
    lane->tasks.pop_front();
    Queue* queue = lane->queue.get();
    lock.unlock();
    {
      CurrentQueueScope scope(queue);
      task();
    }
    task = nullptr;
    lockBriefly(lock);
    lane->running = false;
    --runningLanes_;
    if (lane->tasks.empty()) {
      // The lane goes with its last task: the executor keeps nothing of the queue.
      auto it = lanes_.find(queue);
      auto finished = std::move(it->second);
      lanes_.erase(it);
      lock.unlock();
      finished.reset();
      lockBriefly(lock);
    } else if (ready_.empty() && !stopping_) {
      kept = lane;  // nobody waits: the same thread goes on with it
    } else {
      ready_.push_back(lane);  // one task per turn keeps busy queues from starving others
      readyCount_.store(ready_.size(), std::memory_order_relaxed);
    }
  }
}

bool ThreadedExecutor::spinForWorkLocked(std::unique_lock<std::mutex>& lock) {
  if (serialSpinning_ >= kMaxSpinningThreads || stopping_) return !ready_.empty();
  ++serialSpinning_;
  lock.unlock();
  const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  bool found = false;
  for (unsigned i = 1;; ++i) {
    if (readyCount_.load(std::memory_order_acquire) != 0 || stoppingFlag_.load(std::memory_order_relaxed)) {
      lockBriefly(lock);
      // Checked again under the lock: another thread may have taken the lane first.
      found = stopping_ || !ready_.empty();
      if (found || std::chrono::steady_clock::now() >= deadline) break;
      lock.unlock();
    }
    _mm_pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) {
      lockBriefly(lock);
      found = stopping_ || !ready_.empty();
      break;
    }
  }
  // Still under the lock here: a post that counted on this spinner finds it gone and wakes a sleeper,
  // or this thread sees the post's lane above.
  --serialSpinning_;
  return found;
}

void ThreadedExecutor::globalLoop(PoolThread* self) {
  tPool = PoolKind::Global;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (globalTasks_.empty()) {
      if (stopping_ || globalIdle_ >= kIdleGlobalThreads) {
        retireLocked(globalThreads_, self);
        return;
      }
      ++globalIdle_;
      globalCv_.wait(lock, [&] { return stopping_ || !globalTasks_.empty(); });
      --globalIdle_;
      continue;
    }
    Task task = std::move(globalTasks_.front());
    globalTasks_.pop_front();
    lock.unlock();
    {
      CurrentQueueScope scope(Queue::global().get());
      task();
    }
    task = nullptr;
    lock.lock();
  }
}

void ThreadedExecutor::schedulerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto retryLingering = std::chrono::steady_clock::time_point::max();
  while (!stopping_) {
    if (!retired_.empty() || (!lingering_.empty() && std::chrono::steady_clock::now() >= retryLingering)) {
      joinRetiredLocked(lock);
      retryLingering = lingering_.empty() ? std::chrono::steady_clock::time_point::max()
                                          : std::chrono::steady_clock::now() + kLingeringRetry;
      continue;
    }
    if (delayed_.empty()) {
      if (lingering_.empty())
        schedulerCv_.wait(lock);
      else
        schedulerCv_.wait_until(lock, retryLingering);
      continue;
    }
    auto due = std::min(delayed_.begin()->first, retryLingering);
    if (std::chrono::steady_clock::now() < due) {
      schedulerCv_.wait_until(lock, due);
      continue;
    }
    if (std::chrono::steady_clock::now() < delayed_.begin()->first) continue;
    auto entry = std::move(delayed_.begin()->second);
    delayed_.erase(delayed_.begin());
    lock.unlock();
    deliver(entry.first, std::move(entry.second));
    entry = {};
    lock.lock();
  }
}

bool ThreadedExecutor::wait(Semaphore& semaphore, std::optional<Duration> timeout) {
  // A blocked pool thread must not starve the rest of its pool's work.
  if (tPool == PoolKind::Global) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (globalIdle_ == 0 && !globalTasks_.empty() && !stopping_) spawnGlobalLocked();
  } else if (tPool == PoolKind::Serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (serialIdle_ == 0 && !ready_.empty() && !stopping_) spawnSerialLocked();
  }
  std::unique_lock<std::mutex> lock(semaphore.mutex());
  auto ready = [&] { return semaphore.valueLocked() > 0; };
  bool acquired = true;
  if (timeout)
    acquired = semaphore.condition().wait_for(lock, *timeout, ready);
  else
    semaphore.condition().wait(lock, ready);
  if (acquired) semaphore.decrementLocked();
  return acquired;
}

void ThreadedExecutor::runMainLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    mainCv_.wait(lock, [&] { return mainStopped_ || !mainTasks_.empty(); });
    if (mainStopped_) return;
    Task task = std::move(mainTasks_.front());
    mainTasks_.pop_front();
    lock.unlock();
    {
      CurrentQueueScope scope(Queue::main().get());
      task();
    }
    task = nullptr;
    lock.lock();
  }
}

void ThreadedExecutor::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mainStopped_ = true;
  }
  mainCv_.notify_all();
}

bool ThreadedExecutor::waitUntilSerialIdle(Duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return settledCv_.wait_for(lock, timeout, [&] { return serialIdleLocked(); });
}

size_t ThreadedExecutor::shutdown(Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::deque<Task> dropped;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<QueuePtr, Task>> droppedDelayed;
  std::vector<std::unique_ptr<Lane>> droppedLanes;
  std::vector<OwnThread*> own;
  std::thread scheduler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    stoppingFlag_ = true;
    dropped.swap(globalTasks_);
    droppedDelayed.swap(delayed_);
    ready_.clear();
    readyCount_ = 0;
    for (auto it = lanes_.begin(); it != lanes_.end();) {
      if (it->second->running) {
        // Its thread ends the turn and finds the rest gone.
        for (auto& task : it->second->tasks) dropped.push_back(std::move(task));
        it->second->tasks.clear();
        ++it;
      } else {
        droppedLanes.push_back(std::move(it->second));
        it = lanes_.erase(it);
      }
    }
    for (auto& [queue, thread] : ownThreads_) {
      for (auto& task : thread->tasks) dropped.push_back(std::move(task));
      thread->tasks.clear();
      own.push_back(thread.get());
    }
    scheduler.swap(scheduler_);
  }
  serialCv_.notify_all();
  globalCv_.notify_all();
  schedulerCv_.notify_all();
  settledCv_.notify_all();
  for (auto* thread : own) thread->cv.notify_all();
  // Dropped work may hold anything; it goes without the lock held.
  dropped.clear();
  droppedDelayed.clear();
  droppedLanes.clear();

  auto self = std::this_thread::get_id();
  size_t unjoined = 0;
  // Joined by the deadline, or detached and counted.
  auto end = [&](std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == self) {
      thread.detach();
      return;
    }
    if (joinUntil(thread, deadline)) return;
    thread.detach();
    ++unjoined;
  };
  end(scheduler);

  auto othersGone = [&] {
    auto isOther = [&](const PoolThread& t) { return t.thread.get_id() != self; };
    auto ownBusy = [&](const OwnThread* t) { return !t->exited && t->thread.get_id() != self; };
    return std::none_of(serialThreads_.begin(), serialThreads_.end(), isOther) &&
           std::none_of(globalThreads_.begin(), globalThreads_.end(), isOther) &&
           std::none_of(own.begin(), own.end(), ownBusy);
  };
  size_t left;
  std::vector<std::thread> retired;
  std::vector<std::thread> ownThreads;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    settledCv_.wait_until(lock, deadline, othersGone);
    left = serialThreads_.size() + globalThreads_.size();
    retired = takeRetiredLocked();
    for (auto& thread : lingering_) retired.push_back(std::move(thread));
    lingering_.clear();
    for (auto* thread : own) {
      if (thread->exited) {
        ownThreads.push_back(std::move(thread->thread));
      } else if (thread->thread.joinable() && thread->thread.get_id() != self) {
        // Still in its task: it runs on, detached; its entry (and its queue) stays with the executor.
        thread->thread.detach();
        ++left;
      }
    }
  }
  for (auto& thread : retired) end(thread);
  for (auto& thread : ownThreads) end(thread);
  return left + unjoined;
}

size_t ThreadedExecutor::serialThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return serialThreads_.size();
}

size_t ThreadedExecutor::globalThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return globalThreads_.size();
}

}  // namespace dispatch
