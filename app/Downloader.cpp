#include "app/Downloader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "app/ChunkedDlHandler.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSStream.h"
#include "platform/foundation/NSUUID.h"

using foundation::NSError;

namespace {

// Output files are created and appended under this lock, with the owner's state
// checked inside it: a job of a torn-down runtime cannot append once a new job has
// created the same file.
std::mutex& fileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string sessionIdentifier(const foundation::NSURLSessionDelegate::Session& session) {
  return session ? session->configuration().identifier().value_or("") : "";
}

}  // namespace

Downloader::Downloader(Options options, runtime::Promise promise, std::weak_ptr<runtime::NativeModule> owner)
    : options_(std::move(options)), owner_(std::move(owner)), promise_(std::move(promise)) {
  end_ = options_.chunkSize;
}

bool Downloader::ownerGone() const {
  auto owner = owner_.lock();
  return !owner || owner->isInvalidated();
}

bool Downloader::isSettled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settled_;
}

void Downloader::start() {
  auto retained = shared_from_this();
  std::lock_guard<std::mutex> lock(mutex_);
  self_ = retained;
  std::optional<NSError> error;
  bool created;
  {
    std::lock_guard<std::mutex> files(fileMutex());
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
  // No chunk can be longer than the whole file.
  configuration.maximumContentLength = options_.contentLength;
  session_ = foundation::NSURLSession::sessionWithConfiguration(configuration, weak_from_this(), nullptr);
  task_ = session_->downloadTaskWithRequest(request);
  task_->resume();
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

bool Downloader::appendLocked(const std::string& chunkPath, std::optional<NSError>& error) {
  auto input = foundation::NSInputStream::inputStreamWithFileAtPath(chunkPath);
  input->open();
  if (!buffer_) {
    void* p = ::mmap(nullptr, kCopyBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      error = foundation::posixError(ENOMEM, chunkPath);
      input->close();
      return false;
    }
    buffer_ = static_cast<std::uint8_t*>(p);
  }
  bool ok = true;
  while (ok && input->hasBytesAvailable()) {
    foundation::NSInteger read = input->read(buffer_, kCopyBufferSize);
    if (read < 0) {
      error = input->streamError();
      ok = false;
      break;
    }
    if (read == 0) break;
    std::lock_guard<std::mutex> files(fileMutex());
    if (ownerGone()) {
      cancelled_ = true;
      return true;  // torn down: the caller sees cancelled_ and stops
    }
    auto output = foundation::NSOutputStream::outputStreamToFileAtPath(options_.filepath, true);
    output->open();
    foundation::NSInteger written = output->write(buffer_, static_cast<size_t>(read));
    if (written != read) {
      error = output->streamError();
      if (!error) error = foundation::posixError(ENOSPC, options_.filepath);
      ok = false;
    }
    output->close();
  }
  if (ok && input->streamStatus() == foundation::NSStreamStatus::NSStreamStatusError) {
    error = input->streamError();
    ok = false;
  }
  input->close();
  return ok;
}

void Downloader::URLSessionDownloadTaskDidFinishDownloadingToURL(
    const Session& session, const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task,
    const foundation::NSURL& location) {
  auto retained = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handleChunkLocked(task, location.path());
  }
  // The handler of a wake-up for this chunk's session runs now, whatever became of the chunk.
  ChunkedDlHandler::sessionDidFinish(sessionIdentifier(session));
}

void Downloader::handleChunkLocked(const std::shared_ptr<foundation::NSURLSessionDownloadTask>& task,
                                   const std::string& path) {
  // A chunk of a stopped job, or one that is no longer current, appends nothing.
  if (settled_ || cancelled_ || task != task_) return;
  auto response = foundation::asHTTPURLResponse(task->response());
  long status = response ? response->statusCode() : 0;
  if (status != 200 && status != 206) {
    rejectLocked("Chunk answered with HTTP status " + std::to_string(status), std::nullopt);
    return;
  }
  auto attributes = foundation::NSFileManager::defaultManager().attributesOfItemAtPath(path, nullptr);
  if (!attributes || attributes->isDirectory || attributes->size == 0) {
    rejectLocked("Invalid or empty chunk", std::nullopt);
    return;
  }
  std::optional<NSError> error;
  bool appended = moveFirstChunkLocked(path) || appendLocked(path, error);
  if (cancelled_) {
    // The runtime went away meanwhile: no further chunk.
    rejectLocked("Download aborted", std::nullopt);
    return;
  }
  if (!appended) {
    rejectLocked("Cannot write on file", error);
    return;
  }
  // Ranges are inclusive: once the last byte (contentLength - 1) is in, the file is
  // complete. Asking on would request a range past the end, which has no bytes.
  if (end_ >= options_.contentLength - 1) {
    (void)foundation::NSFileManager::defaultManager().removeItemAtPath(path, nullptr);
    resolveLocked();
  } else {
    start_ = end_ + 1;
    end_ += options_.chunkSize;
    requestChunkLocked();
    // Deleted once the next chunk is under way: freeing its pages need not hold that back.
    (void)foundation::NSFileManager::defaultManager().removeItemAtPath(path, nullptr);
  }
}

void Downloader::URLSessionTaskDidCompleteWithError(const Session& session,
                                                    const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                                    const std::optional<foundation::NSError>& error) {
  auto retained = shared_from_this();
  // One task per session: once it completed, nothing keeps the session registered.
  if (session) session->finishTasksAndInvalidate();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error && !settled_ && task == task_)
      rejectLocked(stopTask_ || cancelled_ ? "Download aborted" : "Cannot write on file", error);
  }
  ChunkedDlHandler::sessionDidFinish(sessionIdentifier(session));
}

void Downloader::URLSessionDidFinishEventsForBackgroundURLSession(const Session& session) {
  ChunkedDlHandler::sessionDidFinishEvents(sessionIdentifier(session));
}

void Downloader::stop() {
  auto retained = shared_from_this();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!task_ || task_->state() != foundation::NSURLSessionTaskState::NSURLSessionTaskStateRunning) return;
  stopTask_ = true;
  cancelled_ = true;
  task_->cancel();
  std::lock_guard<std::mutex> files(fileMutex());
  (void)foundation::NSFileManager::defaultManager().removeItemAtPath(options_.filepath, nullptr);
}

void Downloader::suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!task_ || task_->state() != foundation::NSURLSessionTaskState::NSURLSessionTaskStateRunning) return;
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
  if (task_) task_->cancel();
}

Downloader::~Downloader() { releaseBufferLocked(); }

void Downloader::releaseBufferLocked() {
  if (buffer_) ::munmap(buffer_, kCopyBufferSize);
  buffer_ = nullptr;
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
  releaseBufferLocked();
  promise_.resolve(
      runtime::Value{{"jobId", options_.jobId}, {"statusCode", 200}, {"bytesWritten", options_.contentLength}});
  self_.reset();
}

void Downloader::rejectLocked(const std::string& message, std::optional<NSError> error) {
  if (settled_) return;
  settled_ = true;
  releaseBufferLocked();
  promise_.reject("err", message, std::move(error));
  self_.reset();
}
