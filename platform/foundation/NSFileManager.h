#pragma once
// File helpers. Writes that must survive a crash go to a temporary file in the
// same folder, are flushed, and are renamed into place. Every write, rename,
// removal and folder creation passes the file fault point (FileFaultPoint.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"

namespace foundation {

using NSData = std::vector<std::uint8_t>;

struct NSFileAttributes {
  std::int64_t modificationSeconds = 0;  // since 1970
  std::int64_t modificationNanoseconds = 0;
  std::uint64_t size = 0;
  bool isDirectory = false;
  bool isSymbolicLink = false;
  // Seconds since 1970 with the fraction, as the platform's NSDate.
  double modificationDate() const {
    return static_cast<double>(modificationSeconds) + static_cast<double>(modificationNanoseconds) / 1e9;
  }
};

// The most that one read of a resource takes into memory, files and downloads alike.
inline constexpr std::int64_t kMaximumReadLength = 64 * 1024 * 1024;

class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, ErrorOut error) const;
  bool removeItemAtPath(const std::string& path, ErrorOut error) const;
  bool moveItemAtPath(const std::string& from, const std::string& to, ErrorOut error) const;
  bool copyItemAtPath(const std::string& from, const std::string& to, ErrorOut error) const;
  std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path, ErrorOut error) const;
  // Attributes of the item itself (a symbolic link is not followed).
  std::optional<NSFileAttributes> attributesOfItemAtPath(const std::string& path, ErrorOut error) const;
  bool setModificationDate(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds,
                           ErrorOut error) const;
  // The item is kept out of backups (an extended attribute where the file system has them).
  bool setExcludedFromBackup(const std::string& path, bool excluded, ErrorOut error) const;

  // A regular file's whole contents (a link is followed as open follows it), at most
  // `maximumLength` bytes: anything else (a folder, a pipe, a device) or a larger
  // file is refused at once, without reading.
  static std::optional<NSData> contentsAtPath(const std::string& path, ErrorOut error = nullptr,
                                              std::int64_t maximumLength = kMaximumReadLength);
  // The file is written beside itself, then renamed over the old one. Its folder
  // must exist: none is made, and into a missing one the write fails. `mode` is
  // the permission bits (less the umask) the temporary file is created with, so
  // the file never has wider ones, not even before the rename.
  static bool writeAtomically(const std::string& path, const void* bytes, size_t size, ErrorOut error,
                              unsigned mode = 0644);
  // For tests: called with the temporary file's path once it is written, just
  // before the rename. Empty to stop.
  static void setAtomicWriteObserver(std::function<void(const std::string& temporaryPath)> observer);
  // Writes all bytes to an open file, retrying partial writes; false with the
  // error code when a write fails. Counted by the file fault point.
  static bool writeAll(int fd, const void* bytes, size_t size, const std::string& path, int* errorCode);
  static bool writeAtomically(const std::string& path, const std::string& text, ErrorOut error,
                              unsigned mode = 0644) {
    return writeAtomically(path, text.data(), text.size(), error, mode);
  }
};

// An error of the POSIX domain for errno, naming the path.
NSError posixError(int code, const std::string& path);

}  // namespace foundation
