#include "platform/dispatch/ThreadedExecutor.h"

#include "platform/dispatch/Semaphore.h"

namespace dispatch {
namespace {
thread_local bool tIsGlobalWorker = false;
constexpr size_t kMaxGlobalThreads = 64;
}  // namespace

struct ThreadedExecutor::Worker {
  std::weak_ptr<Queue> queue;
  std::deque<Task> tasks;
  std::condition_variable cv;
  std::thread thread;
};

ThreadedExecutor::ThreadedExecutor() : epoch_(std::chrono::steady_clock::now()) {
  scheduler_ = std::thread([this] { schedulerLoop(); });
}

ThreadedExecutor::~ThreadedExecutor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    mainStopped_ = true;
  }
  mainCv_.notify_all();
  globalCv_.notify_all();
  schedulerCv_.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [queue, worker] : workers_) worker->cv.notify_all();
  }
  if (scheduler_.joinable()) scheduler_.join();
  for (auto& [queue, worker] : workers_)
    if (worker->thread.joinable()) worker->thread.join();
  for (auto& thread : globalThreads_)
    if (thread.joinable()) thread.join();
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

ThreadedExecutor::Worker& ThreadedExecutor::workerFor(const QueuePtr& queue) {
  auto& slot = workers_[queue.get()];
  if (!slot) {
    slot = std::make_unique<Worker>();
    slot->queue = queue;
    Worker* worker = slot.get();
    worker->thread = std::thread([this, worker] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        worker->cv.wait(lock, [&] { return stopping_ || !worker->tasks.empty(); });
        if (worker->tasks.empty()) return;
        Task task = std::move(worker->tasks.front());
        worker->tasks.pop_front();
        auto queue = worker->queue.lock();
        lock.unlock();
        {
          CurrentQueueScope scope(queue.get());
          task();
        }
        task = nullptr;
        lock.lock();
      }
    });
  }
  return *slot;
}

void ThreadedExecutor::deliver(const QueuePtr& queue, Task task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return;
  switch (queue->kind()) {
    case Queue::Kind::Main:
      mainTasks_.push_back(std::move(task));
      lock.unlock();
      mainCv_.notify_one();
      return;
    case Queue::Kind::Global:
      globalTasks_.push_back(std::move(task));
      if (globalIdle_ == 0 && globalThreads_.size() < kMaxGlobalThreads)
        globalThreads_.emplace_back([this] { globalLoop(); });
      lock.unlock();
      globalCv_.notify_one();
      return;
    case Queue::Kind::Serial: {
      Worker& worker = workerFor(queue);
      worker.tasks.push_back(std::move(task));
      lock.unlock();
      worker.cv.notify_one();
      return;
    }
  }
}

void ThreadedExecutor::globalLoop() {
  tIsGlobalWorker = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++globalIdle_;
    globalCv_.wait(lock, [&] { return stopping_ || !globalTasks_.empty(); });
    --globalIdle_;
    if (globalTasks_.empty()) return;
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
  while (!stopping_) {
    if (delayed_.empty()) {
      schedulerCv_.wait(lock);
      continue;
    }
    auto due = delayed_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      schedulerCv_.wait_until(lock, due);
      continue;
    }
    auto entry = std::move(delayed_.begin()->second);
    delayed_.erase(delayed_.begin());
    lock.unlock();
    deliver(entry.first, std::move(entry.second));
    lock.lock();
  }
}

bool ThreadedExecutor::wait(Semaphore& semaphore, std::optional<Duration> timeout) {
  if (tIsGlobalWorker) {
    // A blocked pool thread must not starve the rest of the global queue.
    std::lock_guard<std::mutex> lock(mutex_);
    ++globalBlocked_;
    if (globalIdle_ == 0 && !globalTasks_.empty() && globalThreads_.size() < kMaxGlobalThreads)
      globalThreads_.emplace_back([this] { globalLoop(); });
  }
  bool acquired;
  {
    std::unique_lock<std::mutex> lock(semaphore.mutex());
    auto ready = [&] { return semaphore.valueLocked() > 0; };
    if (timeout)
      acquired = semaphore.condition().wait_for(lock, *timeout, ready);
    else {
      semaphore.condition().wait(lock, ready);
      acquired = true;
    }
    if (acquired) semaphore.decrementLocked();
  }
  if (tIsGlobalWorker) {
    std::lock_guard<std::mutex> lock(mutex_);
    --globalBlocked_;
  }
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

}  // namespace dispatch
