#pragma once
// One load of a URL session. A task starts suspended; resume() starts its transfer
// on a worker thread, whose results reach the delegate queue in order. A cancel made
// before the completion has been delivered wins: the task then completes with
// NSURLErrorCancelled and delivers nothing more.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLResponse.h"
#include "platform/foundation/NSURLSessionDelegate.h"

namespace foundation {

class NSURLSession;
class URLTransfer;
class URLTransferRun;

enum class NSURLSessionTaskState {
  NSURLSessionTaskStateRunning = 0,
  NSURLSessionTaskStateSuspended = 1,
  NSURLSessionTaskStateCanceling = 2,
  NSURLSessionTaskStateCompleted = 3,
};

inline constexpr std::int64_t NSURLSessionTransferSizeUnknown = -1;

using NSURLSessionDataTaskCompletion =
    std::function<void(const std::optional<NSData>& data, const NSURLResponsePtr& response,
                       const std::optional<NSError>& error)>;
using NSURLSessionDownloadTaskCompletion =
    std::function<void(const std::optional<NSURL>& location, const NSURLResponsePtr& response,
                       const std::optional<NSError>& error)>;

class NSURLSessionTask : public std::enable_shared_from_this<NSURLSessionTask> {
 public:
  // Body bytes of a delegate's data task that may wait for the delegate queue; beyond
  // it the transfer waits, so a slow delegate holds the server back instead of memory growing.
  static constexpr size_t kMaximumUndeliveredDataBytes = 1 << 20;

  virtual ~NSURLSessionTask();
  NSURLSessionTask(const NSURLSessionTask&) = delete;
  NSURLSessionTask& operator=(const NSURLSessionTask&) = delete;

  // Unique within its session.
  unsigned long taskIdentifier() const { return identifier_; }
  const NSURLRequest& originalRequest() const { return request_; }
  // The final response once its headers have arrived, or null.
  NSURLResponsePtr response() const;
  // Set when the task completed with an error.
  std::optional<NSError> error() const;
  NSURLSessionTaskState state() const;
  std::int64_t countOfBytesReceived() const { return received_.load(); }
  // From the response's Content-Length: 0 before the response, -1 when unknown.
  std::int64_t countOfBytesExpectedToReceive() const { return expected_.load(); }
  std::string taskDescription() const;
  void setTaskDescription(std::string description);

  void resume();
  void suspend();
  void cancel();

 protected:
  enum class Kind { Data, Download };
  NSURLSessionTask(Kind kind, std::shared_ptr<NSURLSession> session, NSURLRequest request, unsigned long identifier,
                   NSURLSessionDataTaskCompletion dataCompletion,
                   NSURLSessionDownloadTaskCompletion downloadCompletion);

 private:
  friend class NSURLSession;
  friend class URLTransfer;
  friend class URLTransferRun;

  // What the delegate made of a redirect: stop the task, or follow `request`, or
  // (none) take the redirect answer itself as the response.
  struct RedirectAnswer {
    bool stop = false;
    std::optional<NSURLRequest> request;
  };

  // The outcome the worker hands to the delegate queue.
  struct Outcome {
    std::optional<NSError> error;
    std::string location;  // the download's temporary file, when one was written
    NSData data;           // a data task's body, kept only for its completion handler
  };

  void post(dispatch::Executor& executor, std::function<void()> work);
  void completeWithoutTransfer(NSError error);

  // Worker side (URLTransfer), any thread.
  bool wantsDataInMemory() const;
  bool stopRequested() const;
  bool suspendRequested() const;
  void setWake(std::function<void()> wake);
  // Holds the worker until the delegate answers; false when the task must stop.
  bool transferDidReceiveResponse(dispatch::Executor& executor, NSURLResponsePtr response);
  void transferDidReceiveData(dispatch::Executor& executor, const char* bytes, size_t size);
  // Holds the worker until the delegate has chosen the next request, when one is asked.
  RedirectAnswer transferWillRedirect(dispatch::Executor& executor, NSURLResponsePtr response, NSURLRequest proposed);
  void transferDidWriteData(dispatch::Executor& executor, std::int64_t bytesWritten);
  void transferDidFinish(dispatch::Executor& executor, Outcome outcome);

  // Delegate queue side.
  void deliverResponse(const NSURLResponsePtr& response);
  void deliverRedirect(const NSURLResponsePtr& response, const NSURLRequest& proposed);
  void deliverData();
  void deliverProgress();
  void deliverCompletion(Outcome outcome);

  const Kind kind_;
  const NSURLRequest request_;
  const unsigned long identifier_;
  NSURLSessionDataTaskCompletion dataCompletion_;
  NSURLSessionDownloadTaskCompletion downloadCompletion_;
  // With a completion handler the delegate hears nothing of this task.
  const bool hasCompletionHandler_;
  // Strong: the session's own list holds its tasks weakly, so there is no cycle.
  const std::shared_ptr<NSURLSession> session_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  NSURLSessionTaskState state_ = NSURLSessionTaskState::NSURLSessionTaskStateSuspended;
  bool started_ = false;
  bool cancelRequested_ = false;
  std::optional<NSURLSessionResponseDisposition> disposition_;
  // The delegate's answer to the redirect the worker waits on.
  std::optional<std::optional<NSURLRequest>> redirectAnswer_;
  std::function<void()> wake_;
  NSURLResponsePtr response_;
  std::optional<NSError> error_;
  std::string description_;
  // Coalesced deliveries: one posted delivery carries everything that arrived meanwhile.
  NSData pendingData_;
  bool dataPosted_ = false;
  std::int64_t pendingWritten_ = 0;
  bool progressPosted_ = false;
  // After the first write, progress is posted once this much has gathered or this
  // long has passed: a fast download does not wake the delegate queue for every read.
  static constexpr std::int64_t kProgressStep = 256 * 1024;
  static constexpr std::chrono::milliseconds kProgressInterval{50};
  std::optional<std::chrono::steady_clock::time_point> lastProgressPost_;  // worker only
  std::int64_t deliveredWritten_ = 0;  // delegate queue only

  std::atomic<std::int64_t> received_{0};
  std::atomic<std::int64_t> expected_{0};
};

class NSURLSessionDataTask : public NSURLSessionTask {
 public:
  NSURLSessionDataTask(std::shared_ptr<NSURLSession> session, NSURLRequest request, unsigned long identifier,
                       NSURLSessionDataTaskCompletion completion)
      : NSURLSessionTask(Kind::Data, std::move(session), std::move(request), identifier, std::move(completion), {}) {}
};

class NSURLSessionDownloadTask : public NSURLSessionTask {
 public:
  NSURLSessionDownloadTask(std::shared_ptr<NSURLSession> session, NSURLRequest request, unsigned long identifier,
                           NSURLSessionDownloadTaskCompletion completion)
      : NSURLSessionTask(Kind::Download, std::move(session), std::move(request), identifier, {},
                         std::move(completion)) {}
};

}  // namespace foundation
