#pragma once
// What a session tells its delegate, as one interface (session, task, data and
// download events together); every method does nothing unless overridden. All calls
// arrive on the session's delegate queue, in the order the events happened.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLResponse.h"

namespace foundation {

class NSURLSession;
class NSURLSessionTask;
class NSURLSessionDataTask;
class NSURLSessionDownloadTask;

enum class NSURLSessionResponseDisposition {
  NSURLSessionResponseCancel = 0,
  NSURLSessionResponseAllow = 1,
};

class NSURLSessionDelegate {
 public:
  using Session = std::shared_ptr<NSURLSession>;
  virtual ~NSURLSessionDelegate() = default;

  // The session was invalidated and every task has completed; it drops its delegate now.
  virtual void URLSessionDidBecomeInvalidWithError(const Session& /*session*/, const std::optional<NSError>& /*error*/) {}
  // A background session has delivered every event the system woke the app for.
  virtual void URLSessionDidFinishEventsForBackgroundURLSession(const Session& /*session*/) {}

  // The task's last call: no error on success (an HTTP error status is a success here).
  virtual void URLSessionTaskDidCompleteWithError(const Session& /*session*/, const std::shared_ptr<NSURLSessionTask>& /*task*/,
                                                  const std::optional<NSError>& /*error*/) {}

  // Tasks without a completion handler: the answer is a redirect to `request`, the
  // next request as the loading system would send it (a 303, or a 301 or 302 after
  // POST, turned into GET without a body; none of the request's own fields,
  // credentials or cookies when it leaves the origin). Answer with it, a changed
  // request, or none to take the redirect itself as the response.
  virtual void URLSessionTaskWillPerformHTTPRedirectionNewRequestCompletionHandler(
      const Session& /*session*/, const std::shared_ptr<NSURLSessionTask>& /*task*/, const NSURLResponsePtr& /*response*/,
      const NSURLRequest& request, std::function<void(std::optional<NSURLRequest>)> completionHandler) {
    completionHandler(request);
  }

  // Data tasks without a completion handler. The body is held back until the
  // completion handler is called; Cancel ends the task with NSURLErrorCancelled.
  virtual void URLSessionDataTaskDidReceiveResponseCompletionHandler(
      const Session& /*session*/, const std::shared_ptr<NSURLSessionDataTask>& /*dataTask*/, const NSURLResponsePtr& /*response*/,
      std::function<void(NSURLSessionResponseDisposition)> completionHandler) {
    completionHandler(NSURLSessionResponseDisposition::NSURLSessionResponseAllow);
  }
  virtual void URLSessionDataTaskDidReceiveData(const Session& /*session*/,
                                                const std::shared_ptr<NSURLSessionDataTask>& /*dataTask*/,
                                                const NSData& /*data*/) {}

  // Download tasks without a completion handler. Expected is -1 when unknown.
  virtual void URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
      const Session& /*session*/, const std::shared_ptr<NSURLSessionDownloadTask>& /*downloadTask*/, std::int64_t /*bytesWritten*/,
      std::int64_t /*totalBytesWritten*/, std::int64_t /*totalBytesExpectedToWrite*/) {}
  // The body is in a temporary file that is deleted when this call returns: move or
  // read it here.
  virtual void URLSessionDownloadTaskDidFinishDownloadingToURL(
      const Session& /*session*/, const std::shared_ptr<NSURLSessionDownloadTask>& /*downloadTask*/, const NSURL& /*location*/) {}
};

}  // namespace foundation
