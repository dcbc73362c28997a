#include "platform/foundation/NSDataContentsOfURL.h"

#include <memory>

#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSURLSession.h"

namespace foundation {

std::optional<NSData> dataWithContentsOfURL(const NSURL& url, const NSDataReadingLimits& limits, ErrorOut error) {
  if (url.isFileURL()) {
    auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(url.path(), error);
    if (!attributes) return std::nullopt;
    if (attributes->isDirectory || attributes->size > static_cast<std::uint64_t>(limits.maximumLength)) {
      setError(error, posixError(attributes->isDirectory ? EISDIR : EFBIG, url.path()));
      return std::nullopt;
    }
    return NSFileManager::contentsAtPath(url.path(), error);
  }
  if (url.scheme() != "http" && url.scheme() != "https") {
    setError(error, NSError::make(NSURLErrorDomain, NSURLErrorUnsupportedURL, "unsupported URL"));
    return std::nullopt;
  }
  auto configuration = NSURLSessionConfiguration::ephemeralSessionConfiguration();
  configuration.timeoutIntervalForRequest = limits.timeoutIntervalForRequest;
  configuration.timeoutIntervalForResource = limits.timeoutIntervalForResource;
  configuration.maximumContentLength = limits.maximumLength;
  auto session = NSURLSession::sessionWithConfiguration(configuration);
  struct Result {
    std::optional<NSData> data;
    std::optional<NSError> error;
  };
  auto result = std::make_shared<Result>();
  auto done = std::make_shared<dispatch::Semaphore>();
  auto task = session->dataTaskWithURL(url, [result, done](const std::optional<NSData>& data,
                                                           const NSURLResponsePtr& response,
                                                           const std::optional<NSError>& failure) {
    auto http = asHTTPURLResponse(response);
    if (failure)
      result->error = failure;
    else if (!http || http->statusCode() < 200 || http->statusCode() > 299)
      result->error = NSError::make(NSURLErrorDomain, NSURLErrorBadServerResponse,
                                    "the server answered " + std::to_string(http ? http->statusCode() : 0));
    else
      result->data = data ? *data : NSData{};
    done->signal();
  });
  task->resume();
  done->wait();
  session->finishTasksAndInvalidate();
  if (result->error) setError(error, *result->error);
  return result->data;
}

}  // namespace foundation
