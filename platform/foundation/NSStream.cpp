#include "platform/foundation/NSStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/NSFileManager.h"

namespace foundation {

NSStream::~NSStream() {
  if (fd_ >= 0) ::close(fd_);
}

void NSStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (status_ != NSStreamStatus::NSStreamStatusError) status_ = NSStreamStatus::NSStreamStatusClosed;
}

void NSStream::fail(int code) {
  error_ = posixError(code, path_);
  status_ = NSStreamStatus::NSStreamStatusError;
}

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithFileAtPath(const std::string& path) {
  return std::make_shared<NSInputStream>(path);
}

void NSInputStream::open() {
  if (status_ != NSStreamStatus::NSStreamStatusNotOpen) return;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail(errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  status_ = NSStreamStatus::NSStreamStatusOpen;
}

NSInteger NSInputStream::read(std::uint8_t* buffer, size_t maxLength) {
  if (status_ == NSStreamStatus::NSStreamStatusAtEnd) return 0;
  if (status_ != NSStreamStatus::NSStreamStatusOpen) return -1;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, maxLength);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(errno);
      return -1;
    }
    if (n == 0 && maxLength > 0) status_ = NSStreamStatus::NSStreamStatusAtEnd;
    return static_cast<NSInteger>(n);
  }
}

std::shared_ptr<NSOutputStream> NSOutputStream::outputStreamToFileAtPath(const std::string& path, bool append) {
  return std::make_shared<NSOutputStream>(path, append);
}

void NSOutputStream::open() {
  if (status_ != NSStreamStatus::NSStreamStatusNotOpen) return;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC);
  fd_ = ::open(path_.c_str(), flags, 0644);
  if (fd_ < 0) return fail(errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return fail(EINVAL);
  status_ = NSStreamStatus::NSStreamStatusOpen;
}

namespace {
// A write goes to the file in pieces of this size. One large write makes the page
// cache take large contiguous blocks, which on a busy machine means compacting
// memory first; measured on a 10 MB append, that costs more than the copy itself.
constexpr size_t kWritePiece = 32 * 1024;
}  // namespace

NSInteger NSOutputStream::write(const std::uint8_t* buffer, size_t length) {
  if (status_ != NSStreamStatus::NSStreamStatusOpen) return -1;
  size_t written = 0;
  while (written < length) {
    ssize_t n = ::write(fd_, buffer + written, std::min(length - written, kWritePiece));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // What went out before the failure counts; nothing at all is an error.
      if (written > 0) {
        error_ = posixError(errno, path_);
        break;
      }
      fail(errno);
      return -1;
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  return static_cast<NSInteger>(written);
}

}  // namespace foundation
