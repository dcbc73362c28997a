/*
 * Downloads a remote asset into a temporary cache file and serves reads from the span of bytes
 * that has arrived. begin starts the main transfer at an offset. The session callbacks, on one
 * shared serial queue, record the response's range and total, write each chunk at rangeEnd, and
 * schedule resumes with backoff after a break when the server takes ranges. fetch runs one
 * separate ranged request whose bytes stay in memory and go to its callback. Stale callbacks and
 * resumes drop out through the current-task check and a transfer generation, and the listener is
 * told of each change outside the mutex.
 */
#include "platform/avfoundation/AVURLAssetDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/avfoundation/AVAsset.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLError.h"

namespace avfoundation {
namespace {

std::string lowercase(std::string text) {
  // The cast to unsigned char is needed because passing a negative char to tolower is undefined
  // behaviour.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "bytes first-last/total": first and total (total nullopt when "*").
bool parseContentRange(const std::string& text, std::int64_t& first, std::optional<std::int64_t>& total) {
  std::string value = lowercase(text);
  // rfind at position 0 tests only the prefix. For example, "Bytes 100-199/1000" lowercases and
  // passes, with the dash at 9 and the slash at 13, so first is 100 and total is 1000.
  if (value.rfind("bytes ", 0) != 0) return false;
  size_t dash = value.find('-', 6), slash = value.find('/', 6);
  if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
  // stoll throws on text with no digits or on overflow, and the catch turns that into a malformed
  // header.
  try {
    first = std::stoll(value.substr(6, dash - 6));
    std::string rest = value.substr(slash + 1);
    if (rest == "*")
      total.reset();
    else
      total = std::stoll(rest);
  } catch (...) {
    return false;
  }
  // Negative values are refused; the last byte of the range is neither kept nor checked.
  return first >= 0 && (!total || *total >= 0);
}

// The files of an earlier process are nobody's any more: the first download of
// this process clears them (a file still open elsewhere stays readable there).
void removeLeftoversOnce(const std::string& folder) {
  // call_once runs the sweep once per process, so later downloads skip it. Errors are swallowed
  // through the error_code, and files whose names do not start with "asset-" are left alone.
  static std::once_flag once;
  std::call_once(once, [&] {
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.path().filename().string().rfind("asset-", 0) == 0) std::filesystem::remove(entry.path(), ec);
  });
}

// One queue for every download's delegate: its work is short (a write at an
// offset), and a queue per download would cost a thread per download.
dispatch::QueuePtr downloadQueue() {
  static dispatch::QueuePtr queue = dispatch::Queue::serial("avfoundation.download");
  return queue;
}

}  // namespace

void AVURLAssetDownload::start() {
  // When mkostemp failed in the constructor, fd_ is negative, and the download fails at once with
  // a cannot-create-file error instead of starting a transfer.
  if (fd_ < 0) {
    fail(foundation::NSURLErrorMake(foundation::NSURLErrorCannotCreateFile, url_.absoluteString()));
    return;
  }
  begin(0);
}

AVURLAssetDownload::AVURLAssetDownload(foundation::NSURL url, std::vector<std::pair<std::string, std::string>> headers,
                                       Listener listener)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      listener_(std::move(listener)),
      queue_(downloadQueue()) {
  // A failure to create the folder is ignored here: mkostemp then fails and fd_ stays negative,
  // which start reports.
  std::string folder = foundation::DeviceHome::caches() + "/" + kCacheFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  removeLeftoversOnce(folder);
  std::string pattern = folder + "/asset-XXXXXX";
  // mkostemp rewrites the Xs in pattern in place, so path_ gets the real file name. O_CLOEXEC
  // keeps the descriptor out of child processes.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ >= 0) path_ = pattern;
}

// Cancelling on destruction closes and unlinks the cache file and ends the session.
AVURLAssetDownload::~AVURLAssetDownload() { cancel(); }

AVURLAssetDownload::State AVURLAssetDownload::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool AVURLAssetDownload::isCancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

std::string AVURLAssetDownload::read(std::int64_t offset, std::size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only bytes inside [rangeStart, rangeEnd) are readable; anything else gives an empty string.
  // Count is clipped to the span: with rangeEnd 1000, offset 900 and count 500, 100 bytes are
  // read. A short or failed pread shortens or empties the result.
  if (fd_ < 0 || offset < state_.rangeStart || offset >= state_.rangeEnd) return {};
  count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), state_.rangeEnd - offset));
  std::string bytes(count, '\0');
  ssize_t got = ::pread(fd_, bytes.data(), count, offset);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// keepSpan true marks a resume: rangeStart, the resume attempts and the break error survive, while
// rangeEnd restarts at the offset in every case.
void AVURLAssetDownload::begin(std::int64_t offset, bool keepSpan) {
  foundation::NSMutableURLRequest request(url_);
  for (auto& [name, value] : headers_) request.setValueForHTTPHeaderField(value, name);
  // The open-ended header "bytes=N-" asks for everything from N on; offset 0 sends no Range
  // header.
  if (offset > 0) request.setValueForHTTPHeaderField("bytes=" + std::to_string(offset) + "-", "Range");
  std::shared_ptr<foundation::NSURLSessionTask> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    ensureSessionLocked();
    task = session_->dataTaskWithRequest(request);
    task_ = task;
    requestedOffset_ = offset;
    // Bumping the generation makes a resume scheduled for an earlier transfer find a mismatch and
    // do nothing.
    ++transferGeneration_;
    resuming_ = keepSpan;
    if (!keepSpan) {
      resumeAttempts_ = 0;
      breakError_.reset();
    }
    // The flags are reset so that readers see the new transfer as not yet answered and not
    // complete.
    state_.heldAhead = false;
    if (!keepSpan) state_.rangeStart = offset;
    state_.rangeEnd = offset;
    state_.responded = false;
    state_.complete = false;
  }
  // The task is resumed outside the lock because its callbacks take the same mutex on the queue.
  task->resume();
}

void AVURLAssetDownload::ensureSessionLocked() {
  // The session is made once, on first need. Its delegate is a weak pointer to this download, and
  // its callbacks run on queue_.
  if (!session_)
    session_ = foundation::NSURLSession::sessionWithConfiguration(
        foundation::NSURLSessionConfiguration::defaultSessionConfiguration(), weak_from_this(), queue_);
}

// A fetch is independent of the main transfer, and only one exists at a time. A new fetch cancels
// the old task and answers the old callback with nullopt.
void AVURLAssetDownload::fetch(std::int64_t offset, std::int64_t length, FetchDone done) {
  foundation::NSMutableURLRequest request(url_);
  for (auto& [name, value] : headers_) request.setValueForHTTPHeaderField(value, name);
  // The range end is inclusive: offset 100 with length 50 asks for "bytes=100-149".
  request.setValueForHTTPHeaderField("bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1),
                                     "Range");
  std::shared_ptr<foundation::NSURLSessionTask> task, old;
  FetchDone replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When the download is cancelled, the offset is negative or the length is not positive, no
    // task is made, and done gets nullopt on the queue.
    if (!cancelled_ && offset >= 0 && length > 0) {
      ensureSessionLocked();
      old = std::move(fetchTask_);
      replaced = std::move(fetchDone_);
      task = session_->dataTaskWithRequest(request);
      fetchTask_ = task;
      fetchOffset_ = offset;
      fetchLength_ = length;
      fetchBytes_.clear();
      fetchDone_ = std::move(done);
      state_.fetching = true;
    }
  }
  if (old) old->cancel();
  if (replaced) queue_->async([replaced] { replaced(std::nullopt); });
  if (!task) {
    if (done) queue_->async([done] { done(std::nullopt); });
    return;
  }
  task->resume();
}

// Clears the fetch under the lock and releases the buffer's memory. On nullopt, a task that is
// still running is cancelled. done runs outside the lock on the caller's thread.
void AVURLAssetDownload::finishFetch(std::optional<std::string> bytes) {
  FetchDone done;
  std::shared_ptr<foundation::NSURLSessionTask> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done = std::move(fetchDone_);
    task = std::move(fetchTask_);
    state_.fetching = false;
    fetchBytes_.clear();
    fetchBytes_.shrink_to_fit();
  }
  if (task && !bytes) task->cancel();
  if (done) done(std::move(bytes));
}

bool AVURLAssetDownload::scheduleResumeLocked(const foundation::NSError& error) {
  // A resume needs all of these: not cancelled, no error, ranges accepted, a known total not yet
  // reached, and fewer than kResumeAttempts tries since the last progress.
  if (cancelled_ || state_.error || !state_.acceptsRanges || !state_.totalLength ||
      state_.rangeEnd >= *state_.totalLength || resumeAttempts_ >= kResumeAttempts)
    return false;
  // The wait doubles with each try: attempts 0, 1 and 2 wait one, two and four times
  // kResumeBackoff.
  auto wait = kResumeBackoff * (1LL << resumeAttempts_);
  ++resumeAttempts_;
  // The break error is kept so that a resumed response that does not continue at rangeEnd reports
  // this original error.
  breakError_ = error;
  unsigned long long generation = transferGeneration_;
  std::weak_ptr<AVURLAssetDownload> weak = weak_from_this();
  // The weak pointer lets a pending resume find the download gone instead of keeping it alive.
  queue_->asyncAfter(wait, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    std::int64_t offset;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // A restart elsewhere, a cancel or a failure meanwhile: this resume is not wanted.
      if (self->cancelled_ || self->state_.error || self->task_ || self->transferGeneration_ != generation) return;
      // The transfer resumes at rangeEnd, the first byte not yet written.
      offset = self->state_.rangeEnd;
    }
    self->begin(offset, /*keepSpan=*/true);
  });
  return true;
}

// Jumping elsewhere drops the old span: begin runs without keepSpan, so bytes before the new
// offset are no longer readable. Returns false when the download is cancelled or failed, the
// server takes no ranges, or the offset lies outside [0, total).
bool AVURLAssetDownload::restartAt(std::int64_t offset) {
  std::shared_ptr<foundation::NSURLSessionTask> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ || !state_.acceptsRanges || state_.error || offset < 0) return false;
    if (state_.totalLength && offset >= *state_.totalLength) return false;
    old = std::move(task_);
  }
  // Callbacks from the old task fail the current-task check once begin has installed a new task_.
  if (old) old->cancel();
  begin(offset);
  notify();
  return true;
}

// A second call returns at once. After this, fd_ is negative, so read returns empty, and the file
// is unlinked.
void AVURLAssetDownload::cancel() {
  std::shared_ptr<foundation::NSURLSessionTask> task;
  std::shared_ptr<foundation::NSURLSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    task = std::move(task_);
    session = std::move(session_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  if (task) task->cancel();
  if (session) session->invalidateAndCancel();
  // A fetch under way ends too, on the download's queue like every other answer.
  FetchDone done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done = std::move(fetchDone_);
    fetchTask_.reset();
    state_.fetching = false;
  }
  // The fetch callback gets nullopt on the queue, not inline in cancel.
  if (done) queue_->async([done] { done(std::nullopt); });
}

void AVURLAssetDownload::setPlaybackOffset(std::int64_t offset) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The player's position in the body is clamped to zero and is what the live window and the
    // hold are measured against.
    playbackOffset_ = std::max<std::int64_t>(0, offset);
    // The threshold is lower than the suspend threshold of kLiveAheadBytes. For example, with A
    // for kLiveAheadBytes and W for kLiveWindowBytes, a transfer held at A ahead resumes only once
    // less than A - W lies ahead, so it does not toggle on every step.
    if (!state_.heldAhead || state_.rangeEnd - playbackOffset_ >= kLiveAheadBytes - kLiveWindowBytes) return;
    state_.heldAhead = false;
    // Resuming under the lock keeps it from interleaving with the suspend in the data callback.
    if (task_) task_->resume();
  }
  notify();
}

bool AVURLAssetDownload::isCurrent(const std::shared_ptr<foundation::NSURLSessionTask>& task) const {
  // Reads cancelled_ and task_, so callers hold mutex_, as each shown caller does.
  return !cancelled_ && task && task == task_;
}

// The first error wins, and later calls return without effect. The task is cancelled, and the
// listener is told.
void AVURLAssetDownload::fail(foundation::NSError error) {
  std::shared_ptr<foundation::NSURLSessionTask> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.error) return;
    state_.error = std::move(error);
    task = std::move(task_);
  }
  if (task) task->cancel();
  notify();
}

void AVURLAssetDownload::notify() {
  if (listener_) listener_();
}

void AVURLAssetDownload::URLSessionDataTaskDidReceiveResponseCompletionHandler(
    const Session&, const std::shared_ptr<foundation::NSURLSessionDataTask>& task,
    const foundation::NSURLResponsePtr& response,
    std::function<void(foundation::NSURLSessionResponseDisposition)> completionHandler) {
  std::optional<foundation::NSError> failure;
  bool isFetch = false, fetchRefused = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A fetch is accepted only as a 206 with a Content-Range that starts at the offset asked for.
    if (task && task == fetchTask_) {
      isFetch = true;
      // Only the range asked for will do: a whole body (200) is no answer to it.
      auto http = foundation::asHTTPURLResponse(response);
      std::int64_t first = -1;
      std::optional<std::int64_t> total;
      auto contentRange = http ? http->valueForHTTPHeaderField("Content-Range") : std::nullopt;
      fetchRefused = !http || http->statusCode() != 206 || !contentRange ||
                     !parseContentRange(*contentRange, first, total) || first != fetchOffset_;
    } else if (!isCurrent(task)) {
      // A response for a stale or cancelled task is refused.
      completionHandler(foundation::NSURLSessionResponseDisposition::NSURLSessionResponseCancel);
      return;
    }
  }
  if (isFetch) {
    completionHandler(fetchRefused ? foundation::NSURLSessionResponseDisposition::NSURLSessionResponseCancel
                                   : foundation::NSURLSessionResponseDisposition::NSURLSessionResponseAllow);
    if (fetchRefused) finishFetch(std::nullopt);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock was released in between, so a cancel or restart may have replaced the task; the
    // check is repeated.
    if (!isCurrent(task)) {
      completionHandler(foundation::NSURLSessionResponseDisposition::NSURLSessionResponseCancel);
      return;
    }
    auto http = foundation::asHTTPURLResponse(response);
    // A non-HTTP response counts as status 0 and fails.
    long status = http ? http->statusCode() : 0;
    if (status < 200 || status >= 300) {
      failure = foundation::NSError::make(AVFoundationErrorDomain, AVErrorServerIncorrectlyConfigured,
                                          "The server answered with HTTP status " + std::to_string(status) + ".");
      failure->userInfo["statusCode"] = status;
    } else {
      auto ranges = http->valueForHTTPHeaderField("Accept-Ranges");
      // acceptsRanges is set by a 206 or by an Accept-Ranges value containing "bytes", and nothing
      // here clears it.
      if (status == 206 || (ranges && lowercase(*ranges).find("bytes") != std::string::npos))
        state_.acceptsRanges = true;
      std::int64_t first = 0;
      std::optional<std::int64_t> total;
      auto contentRange = http->valueForHTTPHeaderField("Content-Range");
      bool ranged = status == 206 && contentRange && parseContentRange(*contentRange, first, total);
      // A resume must be a 206 starting exactly at rangeEnd. After a break at 5000, "bytes
      // 5000-9999/10000" continues the span, while a 200 or a start at 0 fails with the break
      // error.
      if (resuming_ && (!ranged || first != state_.rangeEnd)) {
        // The rest is not to be had where it was left off: the break stands.
        failure = breakError_.value_or(
            foundation::NSURLErrorMake(foundation::NSURLErrorNetworkConnectionLost, url_.absoluteString()));
      } else if (resuming_) {
        resuming_ = false;
        if (total) state_.totalLength = total;
      } else if (ranged) {
        // A fresh ranged answer starts the span at the first byte the server gives, which may
        // differ from the offset asked for.
        state_.rangeStart = state_.rangeEnd = first;
        if (total) state_.totalLength = total;
      } else {
        // The whole body, from its first byte (also when a range was asked for and not given).
        state_.rangeStart = state_.rangeEnd = 0;
        // A negative expected length means unknown, and then no total is recorded here.
        if (response->expectedContentLength() >= 0) state_.totalLength = response->expectedContentLength();
      }
      if (!failure) state_.responded = true;
    }
  }
  if (failure) {
    // The response is refused before fail is called, so no body is written.
    completionHandler(foundation::NSURLSessionResponseDisposition::NSURLSessionResponseCancel);
    fail(*failure);
    return;
  }
  completionHandler(foundation::NSURLSessionResponseDisposition::NSURLSessionResponseAllow);
  notify();
}

void AVURLAssetDownload::URLSessionDataTaskDidReceiveData(const Session&,
                                                          const std::shared_ptr<foundation::NSURLSessionDataTask>& task,
                                                          const foundation::NSData& data) {
  std::optional<foundation::NSError> failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (task && task == fetchTask_) {
      // room is never negative: bytes beyond fetchLength_ are dropped, so the fetch keeps at most
      // the length asked for.
      auto room = static_cast<size_t>(fetchLength_) - std::min(fetchBytes_.size(), static_cast<size_t>(fetchLength_));
      fetchBytes_.append(reinterpret_cast<const char*>(data.data()), std::min(room, data.size()));
      return;
    }
    // Data for a stale task, after an error or with the file closed, is dropped.
    if (!isCurrent(task) || state_.error || fd_ < 0) return;
    size_t written = 0;
    while (written < data.size()) {
      // The loop writes at rangeEnd plus the bytes written so far, which covers partial writes. A
      // zero or negative return stops it.
      ssize_t n = ::pwrite(fd_, data.data() + written, data.size() - written,
                           state_.rangeEnd + static_cast<std::int64_t>(written));
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    if (written < data.size()) {
      failure = foundation::NSURLErrorMake(foundation::NSURLErrorCannotWriteToFile, url_.absoluteString());
    } else {
      // rangeEnd advances only after the whole chunk is on disk. Any progress resets the resume
      // attempts.
      state_.rangeEnd += static_cast<std::int64_t>(data.size());
      resumeAttempts_ = 0;
      // Without a length the body may never end: only a window behind its newest byte is
      // kept, of what the player has passed, and the transfer waits far enough ahead of it.
      if (!state_.totalLength) {
        // Bytes are released only in batches of more than one window. For example, with W for
        // kLiveWindowBytes, rangeEnd 10W, playback at 4W and released up to 2W: upTo is min(9W,
        // 4W) = 4W, 2W exceeds W, so [2W, 4W) is punched.
        std::int64_t upTo = std::min(state_.rangeEnd - kLiveWindowBytes, playbackOffset_);
        if (upTo - releasedUpTo_ > kLiveWindowBytes) {
          // KEEP_SIZE keeps the file size, so offsets stay valid. Punched bytes read as zero,
          // which is why rangeStart moves past them, even when the punch fails and is only logged.
          if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, releasedUpTo_, upTo - releasedUpTo_) != 0)
            foundation::NSLog("[AVFoundation] The media cache cannot let go of played bytes.");
          releasedUpTo_ = upTo;
          state_.rangeStart = std::max(state_.rangeStart, upTo);
        }
        if (!state_.heldAhead && state_.rangeEnd - playbackOffset_ >= kLiveAheadBytes) {
          // Under the lock, so that a resume from the player cannot come between.
          state_.heldAhead = true;
          // task_ is not null here because the current-task check above passed.
          task_->suspend();
        }
      }
    }
  }
  if (failure) {
    fail(*failure);
    return;
  }
  notify();
}

void AVURLAssetDownload::URLSessionTaskDidCompleteWithError(const Session&,
                                                            const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                                            const std::optional<foundation::NSError>& error) {
  std::optional<foundation::NSError> failure;
  std::optional<std::string> fetched;
  bool isFetch = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (task && task == fetchTask_) {
      isFetch = true;
      // The bytes go back only on a completion without error, and may be fewer than asked for; an
      // error gives nullopt.
      if (!error) fetched = std::move(fetchBytes_);
    }
  }
  if (isFetch) {
    finishFetch(std::move(fetched));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrent(task)) return;
    // Clearing task_ lets a scheduled resume pass its own check, which requires no task.
    task_.reset();
    if (error) {
      failure = error;
    } else if (state_.totalLength && state_.rangeEnd < *state_.totalLength) {
      failure = foundation::NSURLErrorMake(foundation::NSURLErrorNetworkConnectionLost, url_.absoluteString());
    }
    if (failure) {
      // When a resume is scheduled, the listener gets a plain notice and the bytes that arrived
      // stay readable.
      if (scheduleResumeLocked(*failure)) failure.reset();  // what arrived stays; the rest comes later
    } else {
      // Without a known length, the body's length is what arrived.
      if (!state_.totalLength) state_.totalLength = state_.rangeEnd;
      state_.complete = true;
    }
  }
  if (failure) {
    fail(*failure);
    return;
  }
  notify();
}

}  // namespace avfoundation
