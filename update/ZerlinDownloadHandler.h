#pragma once
// Streams the body of one HTTP(S) request to a file as it arrives, reports
// progress after every chunk, keeps the first four bytes to tell a zip archive
// from a plain bundle, and ends with exactly one of done (with the zip flag) or
// fail (with an error). Every callback runs on the operation queue.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURLSession.h"

class ZerlinDownloadHandler : public foundation::NSURLSessionDelegate,
                              public std::enable_shared_from_this<ZerlinDownloadHandler> {
 public:
  using ProgressCallback = std::function<void(std::int64_t expected, std::int64_t received)>;
  using DoneCallback = std::function<void(bool isZip)>;
  using FailCallback = std::function<void(const foundation::NSError&)>;

  // The most body bytes a download takes; a longer body fails.
  static constexpr std::int64_t kMaximumContentLength = std::int64_t{1} << 30;

  static std::shared_ptr<ZerlinDownloadHandler> init(std::string downloadFilePath, dispatch::QueuePtr operationQueue,
                                                     ProgressCallback progressCallback, DoneCallback doneCallback,
                                                     FailCallback failCallback);
  // Starts the request; the handler keeps itself alive until it has settled.
  void download(const std::string& url);

  void URLSessionDataTaskDidReceiveResponseCompletionHandler(
      const Session& session, const std::shared_ptr<foundation::NSURLSessionDataTask>& dataTask,
      const foundation::NSURLResponsePtr& response,
      std::function<void(foundation::NSURLSessionResponseDisposition)> completionHandler) override;
  void URLSessionDataTaskDidReceiveData(const Session& session,
                                        const std::shared_ptr<foundation::NSURLSessionDataTask>& dataTask,
                                        const foundation::NSData& data) override;
  void URLSessionTaskDidCompleteWithError(const Session& session,
                                          const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                          const std::optional<foundation::NSError>& error) override;

  ZerlinDownloadHandler(std::string downloadFilePath, dispatch::QueuePtr operationQueue,
                        ProgressCallback progressCallback, DoneCallback doneCallback, FailCallback failCallback);
  ~ZerlinDownloadHandler() override;

 private:
  void fail(const foundation::NSError& error);
  void done(bool isZip);
  void finish();
  bool closeStream();

  const std::string downloadFilePath_;
  const dispatch::QueuePtr operationQueue_;
  ProgressCallback progressCallback_;
  DoneCallback doneCallback_;
  FailCallback failCallback_;
  std::string downloadUrl_;

  std::array<std::uint8_t, 4> header_{};
  size_t headerLength_ = 0;
  int outputFileStream_ = -1;
  std::int64_t expectedContentLength_ = -1;
  std::int64_t receivedContentLength_ = 0;

  std::shared_ptr<foundation::NSURLSession> session_;
  std::shared_ptr<foundation::NSURLSessionDataTask> task_;
  std::shared_ptr<ZerlinDownloadHandler> self_;
  bool settled_ = false;
};
