#pragma once
// One job of "ChunkedDl": a remote file fetched as a series of range-limited
// chunks, each by a background URL session of its own, appended in order to the
// output file. It is its sessions' delegate and keeps itself alive until it
// settles. Its state is guarded by a lock of its own, so stop, suspend and resume
// (module queue) never interleave with a chunk's completion (delegate queue).
//
// Appends run on a queue of the job's own, so that the next chunk downloads while
// the one before is appended: one chunk ahead, never more. A failed append cancels
// the chunk in flight, requests nothing more and removes the output file.
//
// Sessions hold their delegate weakly, so the job holds itself until it has settled
// and every task it started has delivered its completion: each session is then
// invalidated and its wake-up handler run, whatever ended the job.
//
// A chunk holds exactly the bytes of its range (and agrees with its Content-Range
// when it has one); any other is refused at once, nothing more is asked for and the
// output file is removed. Each transfer is capped one byte past its own length.
#include <atomic>
#include <functional>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSURLSession.h"
#include "runtime/NativeModule.h"

class Downloader : public foundation::NSURLSessionDelegate, public std::enable_shared_from_this<Downloader> {
 public:
  static constexpr std::int64_t kDefaultChunkSize = 10'485'760;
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

  // Runs on the append queue before a chunk's file is appended, with the chunk's
  // session; tests hold an append there. Null: none.
  static void setAppendHook(std::function<void(const std::string& session)> hook);

  void URLSessionDownloadTaskDidFinishDownloadingToURL(const Session& session,
                                                       const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task,
                                                       const foundation::NSURL& location) override;
  void URLSessionTaskDidCompleteWithError(const Session& session,
                                          const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                          const std::optional<foundation::NSError>& error) override;
  void URLSessionDidFinishEventsForBackgroundURLSession(const Session& session) override;

 private:
  // A chunk whose file has arrived and waits for its append (or is being appended).
  struct Arrived {
    std::string path;     // the session's file, moved where the session no longer removes it
    std::string session;  // its session: a wake-up handler kept for it runs once it is appended
    std::int64_t end = 0;
  };

  void requestChunkLocked();
  // Requests the chunk after the newest one when that one has arrived and at most it waits for its append.
  void requestNextLocked();
  // True when the chunk's session may not yet report itself finished: its file waits for its append.
  bool handleChunkLocked(const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task, const std::string& path,
                         const std::string& session);
  void startAppendLocked();
  // On the append queue, without the job's lock.
  void appendArrived(const Arrived& chunk);
  // After an append: the next one, the next request or the settlement. Returns the
  // sessions whose chunks are done with (their handlers run outside the lock).
  std::vector<std::string> finishAppendLocked(const Arrived& chunk, bool appended, bool skipped,
                                              std::optional<foundation::NSError> error);
  // Chunks that will not be appended: their files go, their sessions are done.
  std::vector<std::string> dropArrivedLocked();
  // The first chunk into the still empty output file: moved, not copied. False when
  // it cannot be (another file system, the file no longer empty): then it is appended.
  bool moveFirstChunkLocked(const std::string& chunkPath);
  bool ownerGone() const;
  bool taskRunningLocked() const;
  bool taskSuspendedLocked() const;
  // Bytes the newest chunk's range holds.
  std::int64_t chunkLengthLocked() const;
  std::string chunkRangeLocked() const;
  // The newest chunk is refused: nothing more is appended or asked for, the output goes.
  void refuseChunkLocked(const std::string& message);
  // Drops the job's hold on itself once it has settled and no task of its own is left.
  void releaseIfDoneLocked();
  void resolveLocked();
  void rejectLocked(const std::string& message, std::optional<foundation::NSError> error);

  const Options options_;
  const std::weak_ptr<runtime::NativeModule> owner_;
  const dispatch::QueuePtr appendQueue_;

  mutable std::mutex mutex_;
  runtime::Promise promise_;
  std::shared_ptr<Downloader> self_;  // until settled
  std::shared_ptr<foundation::NSURLSession> session_;
  std::shared_ptr<foundation::NSURLSessionDownloadTask> task_;  // of the newest chunk requested
  std::int64_t start_ = 0;  // range of the newest chunk requested
  std::int64_t end_ = 0;
  bool awaiting_ = false;   // the newest chunk's file has not arrived yet
  std::deque<Arrived> arrived_;  // in order; the front is being appended while appending_
  bool appending_ = false;
  bool stopTask_ = false;  // set by stop and suspend: a task error then means "aborted"
  // Stopped or torn down: nothing more is appended. Read by the append without the lock.
  std::atomic<bool> cancelled_{false};
  bool settled_ = false;
  int tasksInFlight_ = 0;  // started, completion not yet delivered
};
