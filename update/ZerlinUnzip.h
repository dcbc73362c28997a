#pragma once
// Extracts a zip archive into a folder, over minizip.
//
// Entries are outside input. The whole central directory is checked before
// anything is written: an entry that is absolute, holds an empty, "." or ".."
// component, a NUL or a backslash, is not valid UTF-8, is a symbolic link or
// another special file, or is encrypted refuses the archive, and so do archives
// over the size, entry-count and compression-ratio caps. Entries that would not
// fit the free space fail as a full disk would, before the first write. Files are created below the destination
// only through folders opened without following links, never over an existing
// item. A bad CRC, a short entry or a damaged archive fails. On failure the
// destination may hold part of the entries; the caller removes it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSError.h"

class ZerlinUnzip {
 public:
  struct Limits {
    std::uint64_t maxTotalSize = std::uint64_t{1} << 30;  // bytes once unpacked
    std::uint64_t maxEntryCount = 100000;
    // An entry of more than ratioFloorBytes that unpacks to more than
    // maxCompressionRatio times its stored size is refused. Deflate reaches about
    // 1000:1 on zeros; bundles, maps and images stay far below 100:1.
    std::uint64_t maxCompressionRatio = 200;
    std::uint64_t ratioFloorBytes = std::uint64_t{1} << 20;
    // Bytes needed beside the entries (a diff's base, copied next to them).
    std::uint64_t reservedBytes = 0;
    // Free bytes of the file system that holds the folder; unset: statvfs.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace;
  };

  // Module errors for refused archives; a damaged one is a file error of the
  // Cocoa domain, code 259 (corrupt file); file-system errors for writes.
  static bool unzipFileAtPath(const std::string& archivePath, const std::string& destinationFolder,
                              foundation::ErrorOut error, const Limits& limits);
  static bool unzipFileAtPath(const std::string& archivePath, const std::string& destinationFolder,
                              foundation::ErrorOut error) {
    return unzipFileAtPath(archivePath, destinationFolder, error, Limits{});
  }

  // The entry names of the central directory, read without extracting anything;
  // nullopt with the error when the archive is damaged or has too many entries.
  static std::optional<std::vector<std::string>> entryNames(const std::string& archivePath,
                                                            foundation::ErrorOut error, const Limits& limits);

  // Free bytes for an unprivileged writer on the file system of the path (or of its
  // nearest existing folder), or nullopt when it can't be told.
  static std::optional<std::uint64_t> freeSpaceAt(const std::string& path);

  // Why an entry name is refused, or nullopt when it is a safe relative path.
  static std::optional<std::string> entryNameProblem(std::string_view name);
  static bool isValidUTF8(std::string_view text);
};
