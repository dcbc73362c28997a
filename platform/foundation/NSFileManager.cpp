/*
 * Wraps POSIX file calls in methods that report failures as NSPOSIXErrorDomain errors carrying
 * errno and the path. Each mutating step first asks FileFaultPoint::enter; a nonzero code from it
 * is reported exactly as if the system call had failed with that code. Removal and copying walk
 * trees recursively and stop at the first failure. Whole-file reads are capped in length. Atomic
 * writes go to a temporary file that is synced, shown to an optional global observer, then renamed
 * over the target.
 */
#include "platform/foundation/NSFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "platform/foundation/FileFaultPoint.h"

namespace foundation {
namespace fs = std::filesystem;

// The description is the strerror text, ": " and the path, e.g. ENOENT on "/a" gives "No such file
// or directory: /a"; the path is also stored under "NSFilePath".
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

// Uses stat, so symbolic links are followed and a dangling link reports false; isDirectory is
// written only when the item exists.
bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

// An existing item succeeds only if it is a directory and intermediates is set; anything else
// existing is EEXIST.
bool NSFileManager::createDirectoryAtPath(const std::string& path, bool intermediates, ErrorOut error) const {
  bool isDir = false;
  if (fileExistsAtPath(path, &isDir)) {
    if (isDir && intermediates) return true;
    setError(error, posixError(EEXIST, path));
    return false;
  }
  fs::path target(path);
  // The parent_path() != target test stops recursion at a root, whose parent is itself. For
  // "a/b/c" with nothing present, recursion makes "a", then "a/b", then "a/b/c".
  if (intermediates && target.has_parent_path() && target.parent_path() != target) {
    std::string parent = target.parent_path().string();
    if (!parent.empty() && !fileExistsAtPath(parent) && !createDirectoryAtPath(parent, true, error)) return false;
  }
  if (int code = FileFaultPoint::enter(FileOperation::CreateDirectory, path)) {
    setError(error, posixError(code, path));
    return false;
  }
  // Mode 0755 is further reduced by the process umask.
  if (::mkdir(path.c_str(), 0755) != 0) {
    int code = errno;
    // Another thread made it in between: that is what was asked.
    if (code == EEXIST && intermediates && fileExistsAtPath(path, &isDir) && isDir) return true;
    setError(error, posixError(code, path));
    return false;
  }
  return true;
}

namespace {

// Removes one item, a folder with its contents first; every unlink and rmdir is one operation.
bool removeTree(const std::string& path, ErrorOut error) {
  // lstat, so a symbolic link is removed as a link and its target is left alone.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    setError(error, posixError(errno, path));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
      setError(error, posixError(errno, path));
      return false;
    }
    // Names are collected and the stream is closed before recursing, so at most one directory
    // stream is open at any time.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    // Stops at the first child that fails, leaving the rest of the tree in place.
    for (const auto& name : names)
      if (!removeTree(path + "/" + name, error)) return false;
  }
  if (int code = FileFaultPoint::enter(FileOperation::Remove, path)) {
    setError(error, posixError(code, path));
    return false;
  }
  if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) {
    setError(error, posixError(errno, path));
    return false;
  }
  return true;
}

// O_EXCL makes an existing destination fail with EEXIST. The destination takes the source's
// permission bits masked with 0777, so special mode bits are dropped.
bool copyFileContents(const std::string& from, const std::string& to, ErrorOut error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    setError(error, posixError(errno, from));
    return false;
  }
  struct stat st {};
  ::fstat(in, &st);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int code = errno;
    ::close(in);
    setError(error, posixError(code, to));
    return false;
  }
  std::uint8_t buffer[1 << 16];
  int code = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = errno;
      break;
    }
    if (n == 0) break;
    if (!NSFileManager::writeAll(out, buffer, static_cast<size_t>(n), to, &code)) break;
  }
  ::close(in);
  // A close error is reported only when no read or write error came first.
  if (::close(out) != 0 && code == 0) code = errno;
  if (code != 0) {
    setError(error, posixError(code, to));
    return false;
  }
  return true;
}

// Symbolic links are copied as links, directories are rebuilt entry by entry, and everything else
// goes through copyFileContents. A directory is created without intermediates, so the
// destination's parent must exist.
bool copyTree(const std::string& from, const std::string& to, ErrorOut error) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) {
    setError(error, posixError(errno, from));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    if (int code = FileFaultPoint::enter(FileOperation::Write, to)) {
      setError(error, posixError(code, to));
      return false;
    }
    fs::copy_symlink(from, to, ec);
    if (ec) setError(error, fsError(ec, to));
    return !ec;
  }
  if (!S_ISDIR(st.st_mode)) return copyFileContents(from, to, error);
  // The destination directory is created before its children are copied.
  if (!NSFileManager::defaultManager().createDirectoryAtPath(to, false, error)) return false;
  auto names = NSFileManager::defaultManager().contentsOfDirectoryAtPath(from, error);
  if (!names) return false;
  for (const auto& name : *names)
    if (!copyTree(from + "/" + name, to + "/" + name, error)) return false;
  return true;
}

}  // namespace

bool NSFileManager::removeItemAtPath(const std::string& path, ErrorOut error) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Any lstat failure is reported as ENOENT, whatever errno said.
    setError(error, posixError(ENOENT, path));
    return false;
  }
  return removeTree(path, error);
}

bool NSFileManager::moveItemAtPath(const std::string& from, const std::string& to, ErrorOut error) const {
  struct stat st {};
  // Any existing destination, even a dangling link, is refused rather than replaced.
  if (::lstat(to.c_str(), &st) == 0) {
    setError(error, posixError(EEXIST, to));
    return false;
  }
  if (int code = FileFaultPoint::enter(FileOperation::Rename, to)) {
    // An injected rename fault is reported against the source path, as a real rename failure is.
    setError(error, posixError(code, from));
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
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    setError(error, posixError(EEXIST, to));
    return false;
  }
  return copyTree(from, to, error);
}

// Loops until every byte is written, retrying EINTR. The fault point is consulted before each
// write call, so a write split into parts consults it several times.
bool NSFileManager::writeAll(int fd, const void* bytes, size_t size, const std::string& path, int* errorCode) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  size_t left = size;
  while (left > 0) {
    if (int code = FileFaultPoint::enter(FileOperation::Write, path)) {
      if (errorCode) *errorCode = code;
      return false;
    }
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is a failure too: retrying it would never end.
    if (n <= 0) {
      if (errorCode) *errorCode = n < 0 ? errno : EIO;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Names come in the order readdir returns them, unsorted and without "." or "..".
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
  // lstat, so a link reports its own size and date, with isSymbolicLink set.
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
  // UTIME_OMIT leaves the access time unchanged; flags 0 makes a symbolic link's target the item
  // that is changed.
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
  // Excluding stores the one-byte value "1" in an extended attribute; including removes that
  // attribute.
  int rc = excluded ? ::setxattr(path.c_str(), name, "1", 1, 0) : ::removexattr(path.c_str(), name);
  // ENOTSUP (no extended attributes on this file system) and ENODATA (attribute already absent)
  // both count as success.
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
  // Directories report EISDIR; other non-regular kinds report EINVAL, with their description
  // replaced.
  if (!S_ISREG(st.st_mode)) {
    NSError failure = posixError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    if (!S_ISDIR(st.st_mode)) failure.userInfo[NSLocalizedDescriptionKey] = "not a regular file: " + path;
    return fail(std::move(failure));
  }
  // A negative maximumLength is treated as 0, so only empty files can be read.
  const std::int64_t limit = std::max<std::int64_t>(maximumLength, 0);
  // Rejects before reading when the stated size is already over the limit.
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

namespace {
// Guards gAtomicWriteObserver, which all threads share.
std::mutex gAtomicWriteObserverMutex;
std::function<void(const std::string&)> gAtomicWriteObserver;
}  // namespace

// An empty function clears the observer.
void NSFileManager::setAtomicWriteObserver(std::function<void(const std::string& temporaryPath)> observer) {
  std::lock_guard<std::mutex> lock(gAtomicWriteObserverMutex);
  gAtomicWriteObserver = std::move(observer);
}

// Steps run in a fixed order: write the temporary file, fsync, close, notify the observer, rename
// it over the target, then sync the folder.
bool NSFileManager::writeAtomically(const std::string& path, const void* bytes, size_t size, ErrorOut error,
                                    unsigned mode) {
  fs::path target(path);
  if (int code = FileFaultPoint::enter(FileOperation::AtomicWrite, path)) {
    setError(error, posixError(code, path));
    return false;
  }
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // The temporary file sits beside the target so the rename stays within one folder. The process
  // id and a per-thread random number make its name unique, and O_EXCL refuses any clash.
  std::string temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  // Only the permission and special bits of mode are used, further reduced by the umask.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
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
  // errno is saved at once, because close can overwrite it.
  int syncErrno = errno;
  int closeRc = ::close(fd);
  if (syncRc != 0 || closeRc != 0) {
    int code = syncRc != 0 ? syncErrno : errno;
    ::unlink(temporary.c_str());
    setError(error, posixError(code, path));
    return false;
  }
  {
    // The observer is copied under the lock and called outside it, so it may itself call
    // setAtomicWriteObserver without deadlocking on the non-recursive mutex.
    std::function<void(const std::string&)> observer;
    {
      std::lock_guard<std::mutex> lock(gAtomicWriteObserverMutex);
      observer = gAtomicWriteObserver;
    }
    if (observer) observer(temporary);
  }
  // A crash here leaves the old file and a temporary one beside it, never half a file.
  int renameFault = FileFaultPoint::enter(FileOperation::Rename, path);
  if (renameFault != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // Whether the rename fault or rename itself failed, the temporary file is removed and the
    // target is left as it was.
    int code = renameFault != 0 ? renameFault : errno;
    ::unlink(temporary.c_str());
    setError(error, posixError(code, path));
    return false;
  }
  // The rename itself must reach the disk too.
  std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  // Failure to open or sync the folder does not fail the write.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace foundation
