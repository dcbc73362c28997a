#pragma once
// URL sessions over libcurl. Only http and https load; redirects are followed by
// the session itself, to http and https only, at most 10 times, and a request that
// leaves its origin (scheme, host, port) leaves its own header fields, credentials
// and cookies behind; a delegate may change or refuse each redirect. Certificates
// are always checked; every
// transfer has a connect, an idle and a total time-out. An HTTP error status is a
// response, not an error. Each task's transfer runs on its own worker thread and
// posts its events to the session's delegate queue.
//
// Background sessions (a configuration with an identifier) are kept in a
// process-wide registry until invalidated, so that a wake-up for the identifier
// finds them again.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLSessionConfiguration.h"
#include "platform/foundation/NSURLSessionDelegate.h"
#include "platform/foundation/NSURLSessionTask.h"

namespace foundation {

class NSURLSession : public std::enable_shared_from_this<NSURLSession> {
 public:
  // No delegate; completion handlers run on its own serial queue. Never invalidated.
  static std::shared_ptr<NSURLSession> sharedSession();
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(const NSURLSessionConfiguration& configuration);
  // The delegate is held weakly; a null queue gives the session a new serial queue.
  static std::shared_ptr<NSURLSession> sessionWithConfiguration(const NSURLSessionConfiguration& configuration,
                                                                std::weak_ptr<NSURLSessionDelegate> delegate,
                                                                dispatch::QueuePtr delegateQueue);

  // Without a completion handler the delegate gets the events; with one, the
  // handler gets the result instead (the delegate hears nothing of that task).
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(const NSURLRequest& request);
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(const NSURLRequest& request,
                                                            NSURLSessionDataTaskCompletion completionHandler);
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithURL(const NSURL& url,
                                                        NSURLSessionDataTaskCompletion completionHandler = {});
  std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithRequest(const NSURLRequest& request);
  std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithRequest(
      const NSURLRequest& request, NSURLSessionDownloadTaskCompletion completionHandler);
  std::shared_ptr<NSURLSessionDownloadTask> downloadTaskWithURL(
      const NSURL& url, NSURLSessionDownloadTaskCompletion completionHandler = {});

  // Cancels every task; when all have completed the delegate hears
  // URLSessionDidBecomeInvalidWithError and is dropped. Tasks resumed later fail
  // with NSURLErrorCancelled.
  void invalidateAndCancel();
  // Lets running tasks finish, then invalidates as above.
  void finishTasksAndInvalidate();
  // Tasks that have not completed yet (suspended ones included).
  std::vector<std::shared_ptr<NSURLSessionTask>> getAllTasks() const;
  // The same list, handed over on the delegate queue.
  void getAllTasksWithCompletionHandler(std::function<void(const std::vector<std::shared_ptr<NSURLSessionTask>>&)> handler);

  const NSURLSessionConfiguration& configuration() const { return configuration_; }
  std::shared_ptr<NSURLSessionDelegate> delegate() const;
  const dispatch::QueuePtr& delegateQueue() const { return delegateQueue_; }
  std::string sessionDescription() const;
  void setSessionDescription(std::string description);

  // The live background session with this identifier, or null.
  static std::shared_ptr<NSURLSession> backgroundSessionWithIdentifier(const std::string& identifier);
  // In the order the sessions were made.
  static std::vector<std::string> backgroundSessionIdentifiers();
  // The system woke the app for this background session: once every task has
  // delivered its completion, the delegate hears
  // URLSessionDidFinishEventsForBackgroundURLSession. False when no such session lives.
  static bool handleEventsForBackgroundURLSession(const std::string& identifier);
  // Forgets every background session, as a new process would.
  static void resetBackgroundSessionsForNewProcess();

  NSURLSession(const NSURLSessionConfiguration& configuration, std::weak_ptr<NSURLSessionDelegate> delegate,
               dispatch::QueuePtr delegateQueue, bool isShared);

 private:
  friend class NSURLSessionTask;
  friend class URLTransfer;

  template <class TaskType, class Completion>
  std::shared_ptr<TaskType> makeTask(const NSURLRequest& request, Completion completion);
  bool isInvalidated() const;
  // A task's completion became pending / was delivered.
  void taskDidStart();
  void taskDidComplete();
  void finishInvalidationIfDone();
  // Waits for one of the per-host connection slots; false when `stop` turned true.
  bool acquireHostSlot(const std::string& hostKey, const std::function<bool()>& stop);
  void releaseHostSlot(const std::string& hostKey);
  void wakeSlotWaiters();

  const NSURLSessionConfiguration configuration_;
  const dispatch::QueuePtr delegateQueue_;
  const bool isShared_;
  std::atomic<unsigned long> nextTaskIdentifier_{1};

  mutable std::mutex mutex_;
  std::condition_variable slotFreed_;
  std::weak_ptr<NSURLSessionDelegate> delegate_;
  std::string description_;
  std::vector<std::weak_ptr<NSURLSessionTask>> tasks_;
  std::map<std::string, int> activePerHost_;
  size_t pendingCompletions_ = 0;
  bool invalidated_ = false;
  bool invalidationDelivered_ = false;
  bool backgroundEventsPending_ = false;
};

}  // namespace foundation
