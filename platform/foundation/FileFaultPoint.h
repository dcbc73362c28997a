#pragma once
// A fault point in the file helpers, for tests of what survives a crash or a
// full disk. Every write, rename, removal, folder creation and atomic write of
// the helpers counts as one operation; a test arms the point so that operation
// k ends the process at once (SIGKILL: no clean-up, no flush) or fails with a
// chosen error. Nothing in the product arms it.
#include <cstdint>
#include <string>

namespace foundation {

enum class FileOperation { Write, Rename, Remove, CreateDirectory, AtomicWrite };

const char* fileOperationName(FileOperation operation);

class FileFaultPoint {
 public:
  // Operations counted since the last reset (1 for the first one after it).
  static std::uint64_t operationCount();
  // Counting starts again at 0 and the point is disarmed.
  static void reset();

  // Operation number k (counted from the last reset) ends the process.
  static void killAt(std::uint64_t k);
  // Operations k .. k + count - 1 fail with the error code (ENOSPC, EIO, EACCES...);
  // count 0 fails every operation from k on, as a disk that stays full.
  static void failAt(std::uint64_t k, int code, std::uint64_t count = 1);
  // The next `count` operations of this kind on a path ending with the suffix
  // fail with the error code, whatever their number (count 0: all of them).
  static void failMatching(FileOperation operation, const std::string& pathSuffix, int code, std::uint64_t count = 1);
  // The first operation of this kind on a path ending with the suffix ends the process.
  static void killMatching(FileOperation operation, const std::string& pathSuffix);
  // No more faults; the count goes on.
  static void disarm();
  // Operations that failed by the point since the last reset.
  static std::uint64_t failedCount();

  // Called by a helper before it touches the disk: 0 to go on, else the error
  // code to fail with. At a kill point it does not return.
  static int enter(FileOperation operation, const std::string& path);
};

}  // namespace foundation
