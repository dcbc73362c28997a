#include "platform/foundation/NSFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace foundation {
namespace fs = std::filesystem;

NSError posixError(int code, const std::string& path) {
  NSError error = NSError::make(NSPOSIXErrorDomain, code, std::string(std::strerror(code)) + ": " + path);
  error.userInfo["NSFilePath"] = path;
  return error;
}

namespace {
NSError fsError(const std::error_code& ec, const std::string& path) { return posixError(ec.value(), path); }
}  // namespace

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool intermediates, ErrorOut error) const {
  std::error_code ec;
  bool isDir = false;
  if (fileExistsAtPath(path, &isDir)) {
    if (isDir && intermediates) return true;
    setError(error, posixError(EEXIST, path));
    return false;
  }
  if (intermediates)
    fs::create_directories(path, ec);
  else
    fs::create_directory(path, ec);
  if (ec) {
    setError(error, fsError(ec, path));
    return false;
  }
  return true;
}

bool NSFileManager::removeItemAtPath(const std::string& path, ErrorOut error) const {
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    setError(error, posixError(ENOENT, path));
    return false;
  }
  fs::remove_all(path, ec);
  if (ec) {
    setError(error, fsError(ec, path));
    return false;
  }
  return true;
}

bool NSFileManager::moveItemAtPath(const std::string& from, const std::string& to, ErrorOut error) const {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    setError(error, posixError(EEXIST, to));
    return false;
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    setError(error, fsError(ec, from));
    return false;
  }
  return true;
}

bool NSFileManager::copyItemAtPath(const std::string& from, const std::string& to, ErrorOut error) const {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    setError(error, fsError(ec, from));
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> NSFileManager::contentsOfDirectoryAtPath(const std::string& path,
                                                                                 ErrorOut error) const {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    setError(error, posixError(errno, path));
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

std::optional<NSFileAttributes> NSFileManager::attributesOfItemAtPath(const std::string& path,
                                                                      ErrorOut error) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    setError(error, posixError(errno, path));
    return std::nullopt;
  }
  NSFileAttributes attributes;
  attributes.modificationSeconds = st.st_mtim.tv_sec;
  attributes.modificationNanoseconds = st.st_mtim.tv_nsec;
  attributes.size = static_cast<std::uint64_t>(st.st_size);
  attributes.isDirectory = S_ISDIR(st.st_mode);
  attributes.isSymbolicLink = S_ISLNK(st.st_mode);
  return attributes;
}

bool NSFileManager::setModificationDate(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds,
                                        ErrorOut error) const {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    setError(error, posixError(errno, path));
    return false;
  }
  return true;
}

bool NSFileManager::setExcludedFromBackup(const std::string& path, bool excluded, ErrorOut error) const {
  if (!fileExistsAtPath(path)) {
    setError(error, posixError(ENOENT, path));
    return false;
  }
  const char* name = "user.com.quorvi.excluded-from-backup";
  int rc = excluded ? ::setxattr(path.c_str(), name, "1", 1, 0) : ::removexattr(path.c_str(), name);
  if (rc != 0 && errno != ENOTSUP && errno != ENODATA) {
    setError(error, posixError(errno, path));
    return false;
  }
  return true;
}

std::optional<NSData> NSFileManager::contentsAtPath(const std::string& path, ErrorOut error,
                                                   std::int64_t maximumLength) {
  // Non-blocking, so that opening a named pipe does not wait for a writer; what was
  // opened is checked on the descriptor itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    setError(error, posixError(errno, path));
    return std::nullopt;
  }
  auto fail = [&](NSError failure) {
    ::close(fd);
    setError(error, std::move(failure));
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(posixError(errno, path));
  if (!S_ISREG(st.st_mode)) {
    NSError failure = posixError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    if (!S_ISDIR(st.st_mode)) failure.userInfo[NSLocalizedDescriptionKey] = "not a regular file: " + path;
    return fail(std::move(failure));
  }
  const std::int64_t limit = std::max<std::int64_t>(maximumLength, 0);
  if (st.st_size > limit) return fail(posixError(EFBIG, path));
  NSData data;
  data.reserve(static_cast<size_t>(st.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    // A file that grows while it is read still stops at the limit.
    std::int64_t room = limit - static_cast<std::int64_t>(data.size()) + 1;
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(std::min<std::int64_t>(room, sizeof buffer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(posixError(errno, path));
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
    if (static_cast<std::int64_t>(data.size()) > limit) return fail(posixError(EFBIG, path));
  }
  ::close(fd);
  return data;
}

bool NSFileManager::writeAtomically(const std::string& path, const void* bytes, size_t size, ErrorOut error) {
  fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    setError(error, posixError(errno, path));
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  size_t left = size;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      setError(error, posixError(code, path));
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  int syncRc = ::fsync(fd);
  int syncErrno = errno;
  int closeRc = ::close(fd);
  if (syncRc != 0 || closeRc != 0) {
    int code = syncRc != 0 ? syncErrno : errno;
    ::unlink(temporary.c_str());
    setError(error, posixError(code, path));
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    setError(error, posixError(code, path));
    return false;
  }
  // The rename itself must reach the disk too.
  std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace foundation
