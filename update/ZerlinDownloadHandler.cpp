/*
 * Downloads one URL into a file through an ephemeral URL session whose delegate events arrive on
 * the operation queue. download() checks the scheme and starts the data task. The response handler
 * rejects non-2xx statuses and opens the file truncated, and each data chunk is then appended,
 * counted and reported. Completion checks the byte count against the expected length and calls
 * done with whether the first four bytes match kZipSignature. fail and done share the settled_
 * flag so only the first outcome reaches a callback, and finish closes the file, cancels the
 * session and releases the self_ reference that kept the handler alive.
 */
#include "update/ZerlinDownloadHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURLError.h"
#include "update/ZerlinErrorUtils.h"

using foundation::NSError;
using foundation::NSURLSessionResponseDisposition;

namespace {

// Compared against the first four body bytes at completion; a body shorter than four bytes is
// never reported as zip.
constexpr std::array<std::uint8_t, 4> kZipSignature = {0x50, 0x4B, 0x03, 0x04};

// Kept in the URL-loading error domain so callers can tell transfer problems from Zerlin-domain
// errors.
NSError transferError(long long code, const std::string& message) {
  return NSError::make(foundation::NSURLErrorDomain, code, message);
}

}  // namespace

std::shared_ptr<ZerlinDownloadHandler> ZerlinDownloadHandler::init(std::string downloadFilePath,
                                                                   dispatch::QueuePtr operationQueue,
                                                                   ProgressCallback progressCallback,
                                                                   DoneCallback doneCallback,
                                                                   FailCallback failCallback) {
  // Use init rather than constructing the handler on the stack: download() calls shared_from_this,
  // which requires the handler to be owned by a shared_ptr.
  return std::make_shared<ZerlinDownloadHandler>(std::move(downloadFilePath), std::move(operationQueue),
                                                 std::move(progressCallback), std::move(doneCallback),
                                                 std::move(failCallback));
}

ZerlinDownloadHandler::ZerlinDownloadHandler(std::string downloadFilePath, dispatch::QueuePtr operationQueue,
                                             ProgressCallback progressCallback, DoneCallback doneCallback,
                                             FailCallback failCallback)
    : downloadFilePath_(std::move(downloadFilePath)),
      operationQueue_(std::move(operationQueue)),
      progressCallback_(std::move(progressCallback)),
      doneCallback_(std::move(doneCallback)),
      failCallback_(std::move(failCallback)) {}

ZerlinDownloadHandler::~ZerlinDownloadHandler() {
  // Reached with an open file only if no outcome was settled; closeStream resets the descriptor to
  // -1, so it is never closed twice.
  if (outputFileStream_ >= 0) ::close(outputFileStream_);
}

void ZerlinDownloadHandler::download(const std::string& url) {
  downloadUrl_ = url;
  // Strong self-reference held until finish() hands it to the queue; the session holds the
  // delegate only weakly, so without it the handler could die mid-transfer.
  self_ = shared_from_this();
  auto parsed = foundation::NSURL::URLWithString(url);
  // A string that doesn't parse fails the same way as a non-http(s) scheme, with an
  // unsupported-URL error.
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    // Settled later on the queue, as every other outcome.
    operationQueue_->async([self = shared_from_this(), url] {
      self->fail(foundation::NSURLErrorMake(foundation::NSURLErrorUnsupportedURL, url));
    });
    return;
  }
  // 60-second timeout, with the protocol's default caching.
  foundation::NSMutableURLRequest request(*parsed, foundation::NSURLRequestCachePolicy::NSURLRequestUseProtocolCachePolicy,
                                          60.0);
  request.setMaximumContentLength(kMaximumContentLength);
  // A session of its own: responses are never cached, and its events come on the module queue.
  session_ = foundation::NSURLSession::sessionWithConfiguration(
      foundation::NSURLSessionConfiguration::ephemeralSessionConfiguration(), weak_from_this(), operationQueue_);
  task_ = session_->dataTaskWithRequest(request);
  task_->resume();
}

void ZerlinDownloadHandler::URLSessionDataTaskDidReceiveResponseCompletionHandler(
    const Session&, const std::shared_ptr<foundation::NSURLSessionDataTask>&,
    const foundation::NSURLResponsePtr& response, std::function<void(NSURLSessionResponseDisposition)> completionHandler) {
  // Once settled, a late response is cancelled instead of reopening the file.
  if (settled_) {
    completionHandler(NSURLSessionResponseDisposition::NSURLSessionResponseCancel);
    return;
  }
  // Only a success carries the package. An error status is the release's fault;
  // an informational answer or an unfollowed redirect is the transfer's, and the
  // next check may try again.
  if (auto http = foundation::asHTTPURLResponse(response); http && (http->statusCode() < 200 || http->statusCode() >= 300)) {
    completionHandler(NSURLSessionResponseDisposition::NSURLSessionResponseCancel);
    std::string message = "Received " + std::to_string(http->statusCode()) + " response from " + downloadUrl_;
    // Example: a 404 fails with a Zerlin-domain error naming the status and URL, while a 302 or
    // 101 fails with a bad-server-response transfer error.
    if (http->statusCode() >= 400)
      fail(ZerlinErrorUtils::errorWithMessage(message));
    else
      fail(transferError(foundation::NSURLErrorBadServerResponse, message));
    return;
  }
  // A missing response, or one of unknown length, leaves -1; that turns off the length check at
  // completion and is passed as-is to progress callbacks.
  expectedContentLength_ = response ? response->expectedContentLength() : -1;
  // Opened only after a 2xx response, truncating any file left at the path; mode 0644 applies only
  // when the file is created.
  outputFileStream_ = ::open(downloadFilePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outputFileStream_ < 0) {
    // errno is saved first because completionHandler and fail may overwrite it.
    int code = errno;
    completionHandler(NSURLSessionResponseDisposition::NSURLSessionResponseCancel);
    fail(foundation::posixError(code, downloadFilePath_));
    return;
  }
  completionHandler(NSURLSessionResponseDisposition::NSURLSessionResponseAllow);
}

void ZerlinDownloadHandler::URLSessionDataTaskDidReceiveData(
    const Session&, const std::shared_ptr<foundation::NSURLSessionDataTask>& dataTask, const foundation::NSData& data) {
  // Chunks that arrive after settling, or before a file is open, are dropped.
  if (settled_ || outputFileStream_ < 0) return;
  // Fills header_ across chunks until four bytes are held; for example, chunks of 1 and 10 bytes
  // contribute 1 and then 3 bytes.
  for (size_t i = 0; headerLength_ < header_.size() && i < data.size(); ++i) header_[headerLength_++] = data[i];
  receivedContentLength_ += static_cast<std::int64_t>(data.size());

  int writeError = 0;
  bool written = foundation::NSFileManager::writeAll(outputFileStream_, data.data(), data.size(), downloadFilePath_,
                                                     &writeError);
  // Progress runs before the write result is checked, so a failing chunk still produces one
  // progress call before fail.
  if (progressCallback_) progressCallback_(expectedContentLength_, receivedContentLength_);
  if (!written) {
    closeStream();
    // Cancelled so no further chunks arrive; the later completion event is ignored because fail
    // has set settled_.
    if (dataTask) dataTask->cancel();
    fail(foundation::posixError(writeError, downloadFilePath_));
  }
}

void ZerlinDownloadHandler::URLSessionTaskDidCompleteWithError(const Session&,
                                                               const std::shared_ptr<foundation::NSURLSessionTask>&,
                                                               const std::optional<NSError>& error) {
  // A transfer already failed in the response or data handler ends here without a second callback.
  if (settled_) return;
  if (error) {
    closeStream();
    fail(*error);
    return;
  }
  // A failed close can mean data never reached the file, so it fails the download; errno is read
  // right after close returns false.
  int closeError = closeStream() ? 0 : errno;
  if (closeError != 0) {
    fail(foundation::posixError(closeError, downloadFilePath_));
  } else if (receivedContentLength_ <= 0) {
    fail(ZerlinErrorUtils::errorWithMessage("Received empty response from " + downloadUrl_));
  } else if (expectedContentLength_ > 0 && receivedContentLength_ != expectedContentLength_) {
    // Cut short or overlong on the way: not a fault of the release.
    fail(transferError(foundation::NSURLErrorNetworkConnectionLost,
                       "Received " + std::to_string(receivedContentLength_) + " of " +
                           std::to_string(expectedContentLength_) + " bytes from " + downloadUrl_));
  } else {
    // The zip flag needs all four header bytes, so a 3-byte body completes as not zip.
    done(headerLength_ == header_.size() && header_ == kZipSignature);
  }
}

bool ZerlinDownloadHandler::closeStream() {
  // Returns true when nothing is open. The descriptor is cleared before close, so a failed close
  // is never retried on a number the system may reuse.
  if (outputFileStream_ < 0) return true;
  int fd = outputFileStream_;
  outputFileStream_ = -1;
  return ::close(fd) == 0;
}

void ZerlinDownloadHandler::fail(const NSError& error) {
  if (settled_) return;
  settled_ = true;
  // Moved to a local so the callback still runs after finish(), and the handler no longer holds it
  // afterwards.
  auto callback = std::move(failCallback_);
  finish();
  if (callback) callback(error);
}

void ZerlinDownloadHandler::done(bool isZip) {
  if (settled_) return;
  settled_ = true;
  auto callback = std::move(doneCallback_);
  finish();
  if (callback) callback(isZip);
}

// Shared ending for fail and done: it drops progress reporting, and invalidateAndCancel stops the
// session's tasks so no further delegate events arrive.
void ZerlinDownloadHandler::finish() {
  closeStream();
  progressCallback_ = nullptr;
  if (session_) session_->invalidateAndCancel();
  // Let go of itself later: this may be running inside one of its own callbacks.
  operationQueue_->async([self = std::move(self_)] {});
}
