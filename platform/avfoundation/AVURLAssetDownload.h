#pragma once
// Streams the body of one remote asset into a file under the device home's caches,
// never whole into memory: one URL-session data task at a time writes what arrives
// at its byte offset. A restart asks the server for the bytes from an offset (a
// Range request). Cancelling, or releasing the download, stops the transfer at once
// and deletes the file.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLSession.h"

namespace avfoundation {

class AVURLAssetDownload : public foundation::NSURLSessionDelegate,
                           public std::enable_shared_from_this<AVURLAssetDownload> {
 public:
  // A body without a length (a live stream) keeps at most this much behind its
  // newest byte in the cache file; older bytes are let go.
  static constexpr std::int64_t kLiveWindowBytes = 32LL << 20;
  // A body without a length is fetched at most this far ahead of the player's byte;
  // the transfer waits there (the server is held back) until the player is within a
  // window of its newest byte again. Bytes the player has not passed are never let go.
  static constexpr std::int64_t kLiveAheadBytes = 2 * kLiveWindowBytes;
  // A transfer that breaks off (a lost connection, a body shorter than its length, the
  // idle timeout) resumes from its first missing byte with a Range request, when the
  // server takes ranges: at most this many times in a row, the first after
  // kResumeBackoff and each further one after twice the wait before it. Bytes that
  // arrive reset the count. Only then is the transfer's error final.
  static constexpr int kResumeAttempts = 3;
  static constexpr dispatch::Duration kResumeBackoff = std::chrono::milliseconds(500);
  // Folder under the caches that holds the files of downloads.
  static constexpr const char* kCacheFolder = "MediaCache";

  struct State {
    // The bytes in the cache file: [rangeStart, rangeEnd) of the body.
    std::int64_t rangeStart = 0;
    std::int64_t rangeEnd = 0;
    // The body's whole length, once a response told it.
    std::optional<std::int64_t> totalLength;
    bool responded = false;
    // The body has arrived up to its end.
    bool complete = false;
    // The server takes Range requests ("Accept-Ranges: bytes" or a 206 seen).
    bool acceptsRanges = false;
    // A body without a length waits, this far ahead of the player.
    bool heldAhead = false;
    // A fetch apart from the transfer is under way.
    bool fetching = false;
    std::optional<foundation::NSError> error;
  };
  // Called on the download's own queue after each change of its state.
  using Listener = std::function<void()>;

  // `headers` go on every request; nothing is fetched before start().
  AVURLAssetDownload(foundation::NSURL url, std::vector<std::pair<std::string, std::string>> headers,
                     Listener listener);
  ~AVURLAssetDownload() override;

  void start();
  State state() const;
  const std::string& path() const { return path_; }
  // Up to `count` bytes of the body from `offset`, when they are in the file.
  std::string read(std::int64_t offset, std::size_t count) const;
  // Drops the transfer and asks for the body from `offset` with a Range request;
  // false (nothing changes) when the server does not take ranges.
  bool restartAt(std::int64_t offset);
  // Fetches [offset, offset + length) with a Range request of its own, into memory and
  // apart from the transfer and its span (an index at the end of the body). `done` runs
  // once, on the download's queue: with the bytes, or none when the server does not
  // answer that range (or the download is cancelled). One fetch at a time; a new one
  // replaces the last.
  using FetchDone = std::function<void(std::optional<std::string>)>;
  void fetch(std::int64_t offset, std::int64_t length, FetchDone done);
  // Stops the transfer and deletes the file; the state stays as it was.
  void cancel();
  bool isCancelled() const;
  // The byte the player is at: nothing from it on is let go, and a transfer held
  // ahead of it goes on once it has come close enough.
  void setPlaybackOffset(std::int64_t offset);

  // NSURLSessionDelegate, on the download's queue.
  void URLSessionDataTaskDidReceiveResponseCompletionHandler(
      const Session& session, const std::shared_ptr<foundation::NSURLSessionDataTask>& task,
      const foundation::NSURLResponsePtr& response,
      std::function<void(foundation::NSURLSessionResponseDisposition)> completionHandler) override;
  void URLSessionDataTaskDidReceiveData(const Session& session,
                                        const std::shared_ptr<foundation::NSURLSessionDataTask>& task,
                                        const foundation::NSData& data) override;
  void URLSessionTaskDidCompleteWithError(const Session& session,
                                          const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                          const std::optional<foundation::NSError>& error) override;

 private:
  // `keepSpan`: the new transfer continues the cached span at its end.
  void begin(std::int64_t offset, bool keepSpan = false);
  // After a break: schedules a resume, or false when none is to be had.
  bool scheduleResumeLocked(const foundation::NSError& error);
  void ensureSessionLocked();
  // Ends the fetch: `done` gets `bytes`, outside the lock.
  void finishFetch(std::optional<std::string> bytes);
  void fail(foundation::NSError error);
  void notify();
  bool isCurrent(const std::shared_ptr<foundation::NSURLSessionTask>& task) const;

  const foundation::NSURL url_;
  const std::vector<std::pair<std::string, std::string>> headers_;
  const Listener listener_;
  dispatch::QueuePtr queue_;
  std::string path_;
  int fd_ = -1;

  mutable std::mutex mutex_;
  State state_;
  std::shared_ptr<foundation::NSURLSession> session_;
  std::shared_ptr<foundation::NSURLSessionTask> task_;
  std::int64_t requestedOffset_ = 0;
  std::int64_t releasedUpTo_ = 0;  // live streams: bytes before this are let go
  std::int64_t playbackOffset_ = 0;
  bool cancelled_ = false;
  // Resuming after a break: attempts in a row, the transfer that a scheduled resume
  // belongs to, and the break's error (final when the resume is refused).
  int resumeAttempts_ = 0;
  unsigned long long transferGeneration_ = 0;
  bool resuming_ = false;
  std::optional<foundation::NSError> breakError_;

  std::shared_ptr<foundation::NSURLSessionTask> fetchTask_;
  std::int64_t fetchOffset_ = 0;
  std::int64_t fetchLength_ = 0;
  std::string fetchBytes_;
  FetchDone fetchDone_;
};

}  // namespace avfoundation
