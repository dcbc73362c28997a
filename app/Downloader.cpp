#include "app/Downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <vector>

#include "app/ChunkAppend.h"
#include "app/ChunkedDlHandler.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSUUID.h"

using foundation::NSError;

namespace {

// Output files are created, opened for an append and removed under this lock, with
// the owner's state checked inside it: a job of a torn-down runtime cannot append
// once a new job has created the same file (an append already under way writes to
// the file it opened, never to the new one).
std::mutex& fileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string sessionIdentifier(const foundation::NSURLSessionDelegate::Session& session) {
  return session ? session->configuration().identifier().value_or("") : "";
}

std::mutex gHookMutex;
std::function<void(const std::string&)>& appendHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// "bytes first-last/total" (or "/*"); nullopt for any other form.
std::optional<std::pair<std::int64_t, std::int64_t>> contentRange(const std::string& text) {
  static const std::regex pattern(R"(^\s*bytes\s+([0-9]{1,18})-([0-9]{1,18})/([0-9]{1,18}|\*)\s*$)",
                                  std::regex::icase);
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) return std::nullopt;
  return std::make_pair(std::stoll(match[1]), std::stoll(match[2]));
}

}  // namespace

Downloader::Downloader(Options options, runtime::Promise promise, std::weak_ptr<runtime::NativeModule> owner)
    : options_(std::move(options)),
      owner_(std::move(owner)),
      appendQueue_(dispatch::Queue::serial("ChunkedDl.append")),
      promise_(std::move(promise)) {
  end_ = options_.chunkSize;
}

Downloader::~Downloader() = default;

void Downloader::setAppendHook(std::function<void(const std::string& session)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  appendHook() = std::move(hook);
}

bool Downloader::ownerGone() const {
  auto owner = owner_.lock();
  return !owner || owner->isInvalidated();
}

bool Downloader::isSettled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settled_;
}

bool Downloader::taskRunningLocked() const {
  return task_ && task_->state() == foundation::NSURLSessionTaskState::NSURLSessionTaskStateRunning;
}

bool Downloader::taskSuspendedLocked() const {
  return task_ && task_->state() == foundation::NSURLSessionTaskState::NSURLSessionTaskStateSuspended;
}

std::int64_t Downloader::chunkLengthLocked() const {
  // Ranges are inclusive, and a server ends the last one at the file's last byte.
  return std::min(end_, options_.contentLength - 1) - start_ + 1;
}

std::string Downloader::chunkRangeLocked() const { return std::to_string(start_) + "-" + std::to_string(end_); }

void Downloader::start() {
  auto retained = shared_from_this();
  std::lock_guard<std::mutex> lock(mutex_);
  self_ = retained;
  std::optional<NSError> error;
  bool created;
  {
    std::lock_guard<std::mutex> files(fileMutex());
    // Into a folder that does not exist the write fails, and nothing is made.
    created = !ownerGone() && foundation::NSFileManager::writeAtomically(options_.filepath, std::string(), &error);
  }
  if (!created) {
    rejectLocked("Cannot create file", error);
    return;
  }
  requestChunkLocked();
}

void Downloader::requestChunkLocked() {
  if (end_ >= options_.contentLength) end_ = options_.contentLength;
  std::string text = options_.url + "&range=" + std::to_string(start_) + "-" + std::to_string(end_);
  auto url = foundation::NSURL::URLWithString(text);
  if (!url) {
    rejectLocked("Cannot write on file", NSError::make("NSURLErrorDomain", -1000, "Bad chunk URL"));
    return;
  }
  foundation::NSMutableURLRequest request(*url, foundation::NSURLRequestCachePolicy::NSURLRequestUseProtocolCachePolicy,
                                          kRequestTimeout);
  for (const auto& [name, value] : options_.headers) request.setValueForHTTPHeaderField(value, name);

  std::string uuid = foundation::NSUUID::UUIDString();
  ChunkedDlHandler::setUuidForJobIdUuid(options_.jobId, uuid);
  auto configuration = foundation::NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(uuid);
  configuration.discretionary = false;
  // One byte past the chunk's own length: a longer answer (a server that ignores the
  // range sends the whole file) is cut off there, and one byte over is still seen.
  configuration.maximumContentLength = chunkLengthLocked() + 1;
  session_ = foundation::NSURLSession::sessionWithConfiguration(configuration, weak_from_this(), nullptr);
  task_ = session_->downloadTaskWithRequest(request);
  awaiting_ = true;
  ++tasksInFlight_;
  task_->resume();
}

void Downloader::requestNextLocked() {
  // Ranges are inclusive: once the last byte (contentLength - 1) is asked for, the
  // file is covered. Asking on would request a range past the end, which has no bytes.
  if (settled_ || cancelled_ || awaiting_ || end_ >= options_.contentLength - 1 || arrived_.size() > 1) return;
  start_ = end_ + 1;
  end_ += options_.chunkSize;
  requestChunkLocked();
}

bool Downloader::moveFirstChunkLocked(const std::string& chunkPath) {
  if (start_ != 0) return false;
  std::lock_guard<std::mutex> files(fileMutex());
  if (ownerGone()) return false;  // the append path sees the teardown and stops
  struct stat output {};
  if (::lstat(options_.filepath.c_str(), &output) != 0 || !S_ISREG(output.st_mode) || output.st_size != 0) return false;
  // The output keeps the mode it was created with, not the session's private one.
  if (::chmod(chunkPath.c_str(), output.st_mode & 07777) != 0) return false;
  // Into a free name: renaming over a file makes the file system write the moved
  // file's data out at once, which costs more than the copy it saves.
  if (::unlink(options_.filepath.c_str()) != 0) return false;
  if (::renameat2(AT_FDCWD, chunkPath.c_str(), AT_FDCWD, options_.filepath.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Not moved (another file system, or the name was taken meanwhile): the empty
  // output comes back and the chunk is appended.
  int fd = ::open(options_.filepath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, output.st_mode & 07777);
  if (fd >= 0) ::close(fd);
  return false;
}

void Downloader::URLSessionDownloadTaskDidFinishDownloadingToURL(
    const Session& session, const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task,
    const foundation::NSURL& location) {
  auto retained = shared_from_this();
  const std::string identifier = sessionIdentifier(session);
  bool waitsForAppend;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waitsForAppend = handleChunkLocked(task, location.path(), identifier);
  }
  // The handler of a wake-up for this chunk's session runs now, whatever became of
  // the chunk; for a chunk that waits for its append, once it is appended.
  if (!waitsForAppend) ChunkedDlHandler::sessionDidFinish(identifier);
}

bool Downloader::handleChunkLocked(const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task,
                                   const std::string& path, const std::string& session) {
  // A chunk of a stopped job, or one that is no longer current, appends nothing.
  if (settled_ || cancelled_ || task != task_) return false;
  awaiting_ = false;
  auto response = foundation::asHTTPURLResponse(task->response());
  long status = response ? response->statusCode() : 0;
  if (status != 200 && status != 206) {
    rejectLocked("Chunk answered with HTTP status " + std::to_string(status), std::nullopt);
    return false;
  }
  auto attributes = foundation::NSFileManager::defaultManager().attributesOfItemAtPath(path, nullptr);
  if (!attributes || attributes->isDirectory || attributes->size == 0) {
    rejectLocked("Invalid or empty chunk", std::nullopt);
    return false;
  }
  const std::int64_t length = chunkLengthLocked();
  if (auto range = response->valueForHTTPHeaderField("Content-Range")) {
    auto parsed = contentRange(*range);
    const std::int64_t last = start_ + length - 1;
    if (!parsed || parsed->first != start_ || parsed->second != last) {
      refuseChunkLocked("Chunk " + chunkRangeLocked() + " came with Content-Range \"" + *range + "\", not bytes " +
                        std::to_string(start_) + "-" + std::to_string(last));
      return false;
    }
  }
  if (static_cast<std::int64_t>(attributes->size) != length) {
    refuseChunkLocked("Chunk " + chunkRangeLocked() + " holds " + std::to_string(attributes->size) + " bytes, not " +
                      std::to_string(length));
    return false;
  }
  if (arrived_.empty() && moveFirstChunkLocked(path)) {
    if (end_ >= options_.contentLength - 1) {
      resolveLocked();
    } else {
      requestNextLocked();
    }
    return false;
  }
  // The session removes its file once this call returns: the chunk moves aside
  // (same folder, so a rename) until its turn to be appended.
  Arrived chunk{path + ".append", session, end_};
  if (::rename(path.c_str(), chunk.path.c_str()) != 0) {
    rejectLocked("Cannot write on file", foundation::posixError(errno, path));
    return false;
  }
  arrived_.push_back(std::move(chunk));
  if (!appending_) startAppendLocked();
  requestNextLocked();
  return true;
}

void Downloader::startAppendLocked() {
  appending_ = true;
  appendQueue_->async([self = shared_from_this(), chunk = arrived_.front()] { self->appendArrived(chunk); });
}

void Downloader::refuseChunkLocked(const std::string& message) {
  cancelled_ = true;
  {
    std::lock_guard<std::mutex> files(fileMutex());
    if (!ownerGone()) (void)foundation::NSFileManager::defaultManager().removeItemAtPath(options_.filepath, nullptr);
  }
  rejectLocked(message, std::nullopt);
}

void Downloader::appendArrived(const Arrived& chunk) {
  {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(gHookMutex);
      hook = appendHook();
    }
    if (hook) hook(chunk.session);
  }
  std::optional<NSError> error;
  bool skipped = false;
  bool appended = false;
  int output = -1;
  {
    std::lock_guard<std::mutex> files(fileMutex());
    if (cancelled_ || ownerGone()) {
      skipped = true;
    } else {
      // Never created here: a file removed by a stop stays removed.
      output = ::open(options_.filepath.c_str(), O_WRONLY | O_CLOEXEC);
      if (output < 0) error = foundation::posixError(errno, options_.filepath);
    }
  }
  if (output >= 0) {
    appended = chunked::appendChunkFile(chunk.path, output, error);
    if (::close(output) != 0 && appended) {
      error = foundation::posixError(errno, options_.filepath);
      appended = false;
    }
  }
  ::unlink(chunk.path.c_str());
  std::vector<std::string> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done = finishAppendLocked(chunk, appended, skipped, std::move(error));
  }
  for (const auto& session : done) ChunkedDlHandler::sessionDidFinish(session);
}

std::vector<std::string> Downloader::finishAppendLocked(const Arrived& chunk, bool appended, bool skipped,
                                                        std::optional<NSError> error) {
  appending_ = false;
  if (!arrived_.empty()) arrived_.pop_front();
  std::vector<std::string> done{chunk.session};
  if (settled_ || skipped || cancelled_ || !appended) {
    if (!settled_ && (skipped || cancelled_)) {
      rejectLocked("Download aborted", std::nullopt);
    } else if (!settled_) {
      // Nothing more is asked for; the chunk in flight goes and the file with its gap too.
      cancelled_ = true;
      if (task_ && awaiting_) task_->cancel();
      {
        std::lock_guard<std::mutex> files(fileMutex());
        if (!ownerGone()) (void)foundation::NSFileManager::defaultManager().removeItemAtPath(options_.filepath, nullptr);
      }
      rejectLocked("Cannot write on file", std::move(error));
    }
    auto dropped = dropArrivedLocked();
    done.insert(done.end(), dropped.begin(), dropped.end());
    return done;
  }
  if (chunk.end >= options_.contentLength - 1) {
    resolveLocked();
    return done;
  }
  if (!arrived_.empty()) startAppendLocked();
  requestNextLocked();
  return done;
}

std::vector<std::string> Downloader::dropArrivedLocked() {
  std::vector<std::string> sessions;
  // The front is still being appended when appending_: its own append removes it.
  size_t keep = appending_ ? 1 : 0;
  while (arrived_.size() > keep) {
    ::unlink(arrived_.back().path.c_str());
    sessions.push_back(arrived_.back().session);
    arrived_.pop_back();
  }
  return sessions;
}

void Downloader::URLSessionTaskDidCompleteWithError(const Session& session,
                                                    const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                                    const std::optional<foundation::NSError>& error) {
  auto retained = shared_from_this();
  // One task per session: once it completed, nothing keeps the session registered.
  if (session) session->finishTasksAndInvalidate();
  const std::string identifier = sessionIdentifier(session);
  bool waitsForAppend = false;
  std::vector<std::string> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasksInFlight_ > 0) --tasksInFlight_;
    if (error && !settled_ && task == task_) {
      awaiting_ = false;
      if (error->domain == foundation::NSURLErrorDomain && error->code == foundation::NSURLErrorDataLengthExceedsMaximum && !stopTask_ && !cancelled_) {
        // Cut off one byte past the chunk's length; the announced length, when there was one.
        const std::int64_t announced = task->countOfBytesExpectedToReceive();
        const std::int64_t length = chunkLengthLocked();
        refuseChunkLocked("Chunk " + chunkRangeLocked() + " holds " +
                          (announced > length ? std::to_string(announced) : "more than " + std::to_string(length + 1)) +
                          " bytes, not " + std::to_string(length));
      } else {
        rejectLocked(stopTask_ || cancelled_ ? "Download aborted" : "Cannot write on file", error);
      }
      dropped = dropArrivedLocked();
    }
    for (const auto& chunk : arrived_) waitsForAppend = waitsForAppend || chunk.session == identifier;
    releaseIfDoneLocked();
  }
  for (const auto& other : dropped) ChunkedDlHandler::sessionDidFinish(other);
  if (!waitsForAppend) ChunkedDlHandler::sessionDidFinish(identifier);
}

void Downloader::URLSessionDidFinishEventsForBackgroundURLSession(const Session& session) {
  auto retained = shared_from_this();
  const std::string identifier = sessionIdentifier(session);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The chunk's file waits for its append, or is being appended: its append runs the handler.
    for (const auto& chunk : arrived_)
      if (chunk.session == identifier) return;
  }
  ChunkedDlHandler::sessionDidFinishEvents(identifier);
}

void Downloader::stop() {
  auto retained = shared_from_this();
  std::lock_guard<std::mutex> lock(mutex_);
  if (settled_) return;
  // A suspended chunk is stopped as a running one: nothing else would end it.
  const bool inFlight = taskRunningLocked() || taskSuspendedLocked();
  // A chunk in its append counts as running: the chunk after it would start.
  const bool appendingOnly = !awaiting_ && (appending_ || !arrived_.empty());
  if (!inFlight && !appendingOnly) return;
  stopTask_ = true;
  cancelled_ = true;
  // The chunk in flight rejects the job as it ends; else the append, as it ends.
  if (inFlight) task_->cancel();
  std::lock_guard<std::mutex> files(fileMutex());
  (void)foundation::NSFileManager::defaultManager().removeItemAtPath(options_.filepath, nullptr);
}

void Downloader::suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!taskRunningLocked()) return;
  stopTask_ = true;
  task_->suspend();
}

void Downloader::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!task_ || task_->state() != foundation::NSURLSessionTaskState::NSURLSessionTaskStateSuspended) return;
  stopTask_ = false;
  task_->resume();
}

void Downloader::cancel() {
  auto retained = shared_from_this();
  std::lock_guard<std::mutex> lock(mutex_);
  if (settled_) return;
  cancelled_ = true;
  stopTask_ = true;
  // A chunk in flight rejects the job as it ends; a chunk in its append, as that ends.
  if (task_) task_->cancel();
}

void Downloader::resolveLocked() {
  auto attributes = foundation::NSFileManager::defaultManager().attributesOfItemAtPath(options_.filepath, nullptr);
  std::int64_t size = attributes ? static_cast<std::int64_t>(attributes->size) : -1;
  if (size != options_.contentLength) {
    rejectLocked("Downloaded " + std::to_string(size) + " bytes, not the content length " +
                     std::to_string(options_.contentLength),
                 std::nullopt);
    return;
  }
  settled_ = true;
  promise_.resolve(
      runtime::Value{{"jobId", options_.jobId}, {"statusCode", 200}, {"bytesWritten", options_.contentLength}});
  releaseIfDoneLocked();
}

void Downloader::rejectLocked(const std::string& message, std::optional<NSError> error) {
  if (settled_) return;
  settled_ = true;
  // A chunk still in flight is of no use now; its completion ends its session.
  if (awaiting_ && task_) task_->cancel();
  promise_.reject("err", message, std::move(error));
  releaseIfDoneLocked();
}

void Downloader::releaseIfDoneLocked() {
  // Callers hold a reference of their own: the job is never destroyed under its lock.
  if (settled_ && tasksInFlight_ == 0) self_.reset();
}
