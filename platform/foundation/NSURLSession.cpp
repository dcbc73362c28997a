/*
 * Implements URL sessions: a process-wide registry of background sessions by identifier, task
 * creation and tracking, invalidation that waits for owed completions, the background-events
 * wake-up, and per-host connection slots that transfers wait for. Tasks report through
 * taskDidStart and taskDidComplete; once the owed count is zero after invalidation, the session
 * leaves the registry and its delegate is told on the delegate queue, then dropped. Session state
 * is guarded by mutex_, the registry and its order counter by gRegistryMutex.
 */
#include "platform/foundation/NSURLSession.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/URLTransfer.h"

namespace foundation {
namespace {

// Guards registry() and gNextOrder.
std::mutex gRegistryMutex;
// Each live background session, with its place in the order of creation.
struct Registered {
  std::shared_ptr<NSURLSession> session;
  std::uint64_t order = 0;
};
std::map<std::string, Registered>& registry() {
  static std::map<std::string, Registered> sessions;
  return sessions;
}
std::uint64_t gNextOrder = 0;  // under gRegistryMutex

// The entry is removed only when it still holds this session, so a newer session that took the
// identifier stays registered.
void unregister(const NSURLSession* session) {
  const auto& identifier = session->configuration().identifier();
  if (!identifier) return;
  // Declared before the lock, so the session reference is released after gRegistryMutex is
  // unlocked.
  std::shared_ptr<NSURLSession> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  auto it = registry().find(*identifier);
  if (it != registry().end() && it->second.session.get() == session) {
    dropped = std::move(it->second.session);
    registry().erase(it);
  }
}

}  // namespace

NSURLSession::NSURLSession(const NSURLSessionConfiguration& configuration, std::weak_ptr<NSURLSessionDelegate> delegate,
                           dispatch::QueuePtr delegateQueue, bool isShared)
    : configuration_(configuration),
      delegateQueue_(delegateQueue ? std::move(delegateQueue) : dispatch::Queue::serial("NSURLSession delegate queue")),
      isShared_(isShared),
      delegate_(std::move(delegate)) {}

std::shared_ptr<NSURLSession> NSURLSession::sharedSession() {
  // Made once on first call; isShared set to true turns both invalidation calls into no-ops.
  static auto session = std::make_shared<NSURLSession>(NSURLSessionConfiguration::defaultSessionConfiguration(),
                                                       std::weak_ptr<NSURLSessionDelegate>(),
                                                       dispatch::Queue::serial("NSURLSession shared queue"), true);
  return session;
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(const NSURLSessionConfiguration& configuration) {
  return sessionWithConfiguration(configuration, {}, nullptr);
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(const NSURLSessionConfiguration& configuration,
                                                                     std::weak_ptr<NSURLSessionDelegate> delegate,
                                                                     dispatch::QueuePtr delegateQueue) {
  auto session = std::make_shared<NSURLSession>(configuration, std::move(delegate), std::move(delegateQueue), false);
  // Only configurations with an identifier are registered. A second session with the same
  // identifier takes the slot and a new order; the earlier one is released outside the lock and
  // only logged.
  if (const auto& identifier = configuration.identifier()) {
    std::shared_ptr<NSURLSession> replaced;
    {
      std::lock_guard<std::mutex> lock(gRegistryMutex);
      auto& slot = registry()[*identifier];
      replaced = std::move(slot.session);
      slot.session = session;
      slot.order = gNextOrder++;
    }
    if (replaced) NSLog("A background URLSession with identifier " + *identifier + " already exists!");
  }
  return session;
}

template <class TaskType, class Completion>
std::shared_ptr<TaskType> NSURLSession::makeTask(const NSURLRequest& request, Completion completion) {
  // shared_from_this needs the session to be owned by a shared_ptr, which the factories ensure;
  // identifiers come from an atomic counter starting at 1.
  auto task = std::make_shared<TaskType>(shared_from_this(), request, nextTaskIdentifier_++, std::move(completion));
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired and completed entries are pruned on each creation, so tasks_ holds only tasks that may
  // still run.
  std::erase_if(tasks_, [](const std::weak_ptr<NSURLSessionTask>& entry) {
    auto live = entry.lock();
    return !live || live->state() == NSURLSessionTaskState::NSURLSessionTaskStateCompleted;
  });
  tasks_.push_back(task);
  return task;
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(const NSURLRequest& request) {
  return makeTask<NSURLSessionDataTask>(request, NSURLSessionDataTaskCompletion());
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(
    const NSURLRequest& request, NSURLSessionDataTaskCompletion completionHandler) {
  return makeTask<NSURLSessionDataTask>(request, std::move(completionHandler));
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithURL(const NSURL& url,
                                                                    NSURLSessionDataTaskCompletion completionHandler) {
  return makeTask<NSURLSessionDataTask>(NSURLRequest(url), std::move(completionHandler));
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithRequest(const NSURLRequest& request) {
  return makeTask<NSURLSessionDownloadTask>(request, NSURLSessionDownloadTaskCompletion());
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithRequest(
    const NSURLRequest& request, NSURLSessionDownloadTaskCompletion completionHandler) {
  return makeTask<NSURLSessionDownloadTask>(request, std::move(completionHandler));
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithURL(
    const NSURL& url, NSURLSessionDownloadTaskCompletion completionHandler) {
  return makeTask<NSURLSessionDownloadTask>(NSURLRequest(url), std::move(completionHandler));
}

std::vector<std::shared_ptr<NSURLSessionTask>> NSURLSession::getAllTasks() const {
  std::vector<std::shared_ptr<NSURLSessionTask>> live;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : tasks_) {
    auto task = entry.lock();
    // Expired and completed tasks are skipped; suspended ones are listed.
    if (task && task->state() != NSURLSessionTaskState::NSURLSessionTaskStateCompleted) live.push_back(task);
  }
  return live;
}

void NSURLSession::getAllTasksWithCompletionHandler(
    std::function<void(const std::vector<std::shared_ptr<NSURLSessionTask>>&)> handler) {
  auto self = shared_from_this();
  // The list is gathered when the block runs on the delegate queue, not at call time; capturing
  // self keeps the session alive until then.
  delegateQueue_->async([self, handler = std::move(handler)] { handler(self->getAllTasks()); });
}

std::shared_ptr<NSURLSessionDelegate> NSURLSession::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

std::string NSURLSession::sessionDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return description_;
}

void NSURLSession::setSessionDescription(std::string description) {
  std::lock_guard<std::mutex> lock(mutex_);
  description_ = std::move(description);
}

bool NSURLSession::isInvalidated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return invalidated_;
}

// Tasks are collected under the lock but cancelled after it is released, so nothing reached from
// cancel runs with mutex_ held.
void NSURLSession::invalidateAndCancel() {
  std::vector<std::shared_ptr<NSURLSessionTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The shared session and an already invalidated one return at once, so a repeated call does
    // nothing.
    if (isShared_ || invalidated_) return;
    invalidated_ = true;
    for (auto& entry : tasks_)
      if (auto task = entry.lock()) tasks.push_back(task);
  }
  for (auto& task : tasks) task->cancel();
  // With no completions owed, the invalidation is delivered right away.
  finishInvalidationIfDone();
}

void NSURLSession::finishTasksAndInvalidate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isShared_ || invalidated_) return;
    invalidated_ = true;
  }
  finishInvalidationIfDone();
}

// Counts completions owed; invalidation and the background wake-up wait for it to reach zero.
void NSURLSession::taskDidStart() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++pendingCompletions_;
}

void NSURLSession::taskDidComplete() {
  bool wakeDone = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The check keeps an unmatched call from wrapping the unsigned count.
    if (pendingCompletions_ > 0) --pendingCompletions_;
    // A wake-up that arrived while completions were owed is answered by the last completion.
    if (pendingCompletions_ == 0 && backgroundEventsPending_) {
      backgroundEventsPending_ = false;
      wakeDone = true;
    }
  }
  if (wakeDone) {
    auto self = shared_from_this();
    delegateQueue_->async([self] {
      if (auto delegate = self->delegate()) delegate->URLSessionDidFinishEventsForBackgroundURLSession(self);
    });
  }
  finishInvalidationIfDone();
}

void NSURLSession::finishInvalidationIfDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Delivered at most once, and only after invalidation was asked for and no completions are
    // owed.
    if (!invalidated_ || invalidationDelivered_ || pendingCompletions_ > 0) return;
    invalidationDelivered_ = true;
  }
  auto self = shared_from_this();
  // Unregistered before the message is queued, so a lookup by identifier no longer finds the
  // session.
  unregister(this);
  // The delegate hears of the invalidation with no error; the weak delegate is then reset under
  // the lock, so delegate() returns null from then on.
  delegateQueue_->async([self] {
    if (auto delegate = self->delegate()) delegate->URLSessionDidBecomeInvalidWithError(self, std::nullopt);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->delegate_.reset();
  });
}

bool NSURLSession::acquireHostSlot(const std::string& hostKey, const std::function<bool()>& stop) {
  // A limit of zero or less still allows one connection per host. With a limit of 2 and two
  // transfers active, a third waits until releaseHostSlot brings the count to 1.
  const int limit = std::max(1, configuration_.HTTPMaximumConnectionsPerHost);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop()) return false;
    // operator[] creates a zero count for a host not yet seen.
    int& active = activePerHost_[hostKey];
    if (active < limit) {
      ++active;
      return true;
    }
    // In slices, so that a process exit is seen by a waiting transfer too.
    slotFreed_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void NSURLSession::releaseHostSlot(const std::string& hostKey) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = activePerHost_.find(hostKey);
    // The entry is erased when its count drops to zero, so the map holds only hosts in use;
    // waiters are notified after unlocking.
    if (it != activePerHost_.end() && --it->second <= 0) activePerHost_.erase(it);
  }
  slotFreed_.notify_all();
}

// Notifies without freeing a slot, so waiters re-check their stop condition at once instead of
// after their 100 ms slice.
void NSURLSession::wakeSlotWaiters() { slotFreed_.notify_all(); }

// Background registry

std::shared_ptr<NSURLSession> NSURLSession::backgroundSessionWithIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  auto it = registry().find(identifier);
  return it == registry().end() ? nullptr : it->second.session;
}

std::vector<std::string> NSURLSession::backgroundSessionIdentifiers() {
  // Entries are copied under the lock and sorted outside it by their unique order numbers, giving
  // creation order rather than the map's alphabetical order: "b" made before "a" lists "b" first.
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (auto& [identifier, entry] : registry()) ordered.emplace_back(entry.order, identifier);
  }
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> identifiers;
  for (auto& [order, identifier] : ordered) identifiers.push_back(std::move(identifier));
  return identifiers;
}

bool NSURLSession::handleEventsForBackgroundURLSession(const std::string& identifier) {
  auto session = backgroundSessionWithIdentifier(identifier);
  if (!session) return false;
  bool now = false;
  {
    std::lock_guard<std::mutex> lock(session->mutex_);
    // With nothing owed the message is queued now; otherwise the flag makes taskDidComplete send
    // it when the count reaches zero.
    if (session->pendingCompletions_ == 0) {
      now = true;
    } else {
      session->backgroundEventsPending_ = true;
    }
  }
  if (now) {
    session->delegateQueue_->async([session] {
      if (auto delegate = session->delegate()) delegate->URLSessionDidFinishEventsForBackgroundURLSession(session);
    });
  }
  return true;
}

void NSURLSession::resetBackgroundSessionsForNewProcess() {
  std::map<std::string, Registered> dropped;
  // The lock is destroyed before dropped, so the sessions are released after gRegistryMutex is
  // unlocked.
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  dropped.swap(registry());
}

}  // namespace foundation
