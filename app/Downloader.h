#pragma once
// One job of "ChunkedDl": a remote file fetched as a series of range-limited
// chunks, each by a background URL session of its own, appended in order to the
// output file. It is its sessions' delegate and keeps itself alive until it
// settles. Its state is guarded by a lock of its own, so stop, suspend and resume
// (module queue) never interleave with a chunk's completion (delegate queue).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NSURLSession.h"
#include "runtime/NativeModule.h"

class Downloader : public foundation::NSURLSessionDelegate, public std::enable_shared_from_this<Downloader> {
 public:
  static constexpr std::int64_t kDefaultChunkSize = 10'485'760;
  static constexpr size_t kCopyBufferSize = 20'000'000;
  static constexpr double kRequestTimeout = 60;

  struct Options {
    std::int64_t jobId = 0;
    std::string url;       // carries a query: the range goes after "&range="
    std::string filepath;  // resolved, inside the app's own folders
    std::int64_t contentLength = 0;
    std::int64_t chunkSize = kDefaultChunkSize;
    foundation::NSHTTPHeaderFields headers;
  };

  // `owner` is the module that started the job; once it is torn down the job appends nothing.
  Downloader(Options options, runtime::Promise promise, std::weak_ptr<runtime::NativeModule> owner);
  ~Downloader() override;
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Creates the output file empty and requests the first chunk; rejects when the file cannot be made.
  void start();
  // stopDownload: a running chunk is cancelled (the job then rejects) and the file deleted.
  void stop();
  void suspend();
  void resume();
  // The runtime is torn down: the job ends without touching the output file again.
  void cancel();
  bool isSettled() const;

  void URLSessionDownloadTaskDidFinishDownloadingToURL(const Session& session,
                                                       const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task,
                                                       const foundation::NSURL& location) override;
  void URLSessionTaskDidCompleteWithError(const Session& session,
                                          const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                          const std::optional<foundation::NSError>& error) override;
  void URLSessionDidFinishEventsForBackgroundURLSession(const Session& session) override;

 private:
  void requestChunkLocked();
  void handleChunkLocked(const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task, const std::string& path);
  // Appends the chunk's file to the output file; false (with the error) on a failed read or short write.
  bool appendLocked(const std::string& chunkPath, std::optional<foundation::NSError>& error);
  // The first chunk into the still empty output file: moved, not copied. False when
  // it cannot be (another file system, the file no longer empty): then it is appended.
  bool moveFirstChunkLocked(const std::string& chunkPath);
  bool ownerGone() const;
  void resolveLocked();
  void rejectLocked(const std::string& message, std::optional<foundation::NSError> error);
  void releaseBufferLocked();

  const Options options_;
  const std::weak_ptr<runtime::NativeModule> owner_;

  mutable std::mutex mutex_;
  runtime::Promise promise_;
  std::shared_ptr<Downloader> self_;  // until settled
  std::shared_ptr<foundation::NSURLSession> session_;
  std::shared_ptr<foundation::NSURLSessionDownloadTask> task_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  bool stopTask_ = false;  // set by stop and suspend: a task error then means "aborted"
  bool cancelled_ = false;  // stopped or torn down: nothing more is appended
  bool settled_ = false;
  // The copy buffer, mapped at the first append and kept for the job's later chunks
  // (a fresh mapping per chunk faults in and zeroes every page again); unmapped once
  // the job settles, so memory does not grow with the number of jobs or chunks.
  std::uint8_t* buffer_ = nullptr;
};
