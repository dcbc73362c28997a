#pragma once
// Extracts a zip archive into a folder, over minizip.
//
// Entries are outside input. The whole central directory is checked before
// anything is written: an entry that is absolute, holds an empty, "." or ".."
// component, a NUL or a backslash, is not valid UTF-8, is a symbolic link or
// another special file, or is encrypted refuses the archive, and so do archives
// over the size and entry-count caps. Files are created below the destination
// only through folders opened without following links, never over an existing
// item. A bad CRC, a short entry or a damaged archive fails. On failure the
// destination may hold part of the entries; the caller removes it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/NSError.h"

class ZerlinUnzip {
 public:
  struct Limits {
    std::uint64_t maxTotalSize = std::uint64_t{1} << 30;  // bytes once unpacked
    std::uint64_t maxEntryCount = 100000;
  };

  // Module errors for refused archives; a damaged one is a file error of the
  // Cocoa domain, code 259 (corrupt file); file-system errors for writes.
  static bool unzipFileAtPath(const std::string& archivePath, const std::string& destinationFolder,
                              foundation::ErrorOut error, const Limits& limits);
  static bool unzipFileAtPath(const std::string& archivePath, const std::string& destinationFolder,
                              foundation::ErrorOut error) {
    return unzipFileAtPath(archivePath, destinationFolder, error, Limits{});
  }

  // Why an entry name is refused, or nullopt when it is a safe relative path.
  static std::optional<std::string> entryNameProblem(std::string_view name);
  static bool isValidUTF8(std::string_view text);
};
