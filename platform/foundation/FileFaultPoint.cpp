/*
 * Counts every file operation the helpers report through enter(). When a test has armed the point,
 * enter() ends the process or returns an error code at the chosen operation. Counters and the
 * armed mode live in one State guarded by a mutex. Each arming call overwrites the mode, so the
 * last one made is in force until reset or disarm. The atomic gArmed mirrors whether any mode is
 * set.
 */
#include "platform/foundation/FileFaultPoint.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace foundation {
namespace {

enum class Armed { None, Kill, Fail, FailMatching, KillMatching };

struct State {
  std::mutex mutex;
  std::uint64_t count = 0;
  std::uint64_t failed = 0;
  Armed armed = Armed::None;
  // For Kill and Fail, the operation number where the fault starts. For FailMatching, it is reused
  // as the count of matching operations failed so far.
  std::uint64_t at = 0;
  std::uint64_t failCount = 0;  // 0: without end
  int code = 0;
  FileOperation operation = FileOperation::Write;
  std::string suffix;
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

State& state() {
  static State s;
  return s;
}

// Cheap test for the usual case: nothing armed, only the count moves.
std::atomic<bool> gArmed{false};

// As the system ends an app: nothing after this point runs, nothing is flushed.
[[noreturn]] void endProcess() {
  ::kill(::getpid(), SIGKILL);
  // SIGKILL cannot be caught or ignored; the pause loop keeps the noreturn promise until the
  // signal lands.
  for (;;) ::pause();
}

}  // namespace

const char* fileOperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::Write: return "write";
    case FileOperation::Rename: return "rename";
    case FileOperation::Remove: return "remove";
    case FileOperation::CreateDirectory: return "create-directory";
    case FileOperation::AtomicWrite: return "atomic-write";
  }
  return "?";
}

std::uint64_t FileFaultPoint::operationCount() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().count;
}

std::uint64_t FileFaultPoint::failedCount() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().failed;
}

void FileFaultPoint::reset() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().count = 0;
  state().failed = 0;
  state().armed = Armed::None;
  gArmed = false;
}

void FileFaultPoint::killAt(std::uint64_t k) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().armed = Armed::Kill;
  state().at = k;
  gArmed = true;
}

void FileFaultPoint::failAt(std::uint64_t k, int code, std::uint64_t count) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().armed = Armed::Fail;
  state().at = k;
  state().failCount = count;
  state().code = code;
  gArmed = true;
}

void FileFaultPoint::failMatching(FileOperation operation, const std::string& pathSuffix, int code,
                                  std::uint64_t count) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().armed = Armed::FailMatching;
  state().operation = operation;
  state().suffix = pathSuffix;
  state().code = code;
  state().failCount = count;
  // at restarts at 0 here, as the counter of matching failures.
  state().at = 0;
  gArmed = true;
}

void FileFaultPoint::killMatching(FileOperation operation, const std::string& pathSuffix) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().armed = Armed::KillMatching;
  state().operation = operation;
  state().suffix = pathSuffix;
  // at and failCount are left as they were, because enter ends the process before reading them in
  // this mode.
  gArmed = true;
}

void FileFaultPoint::disarm() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().armed = Armed::None;
  gArmed = false;
}

int FileFaultPoint::enter(FileOperation operation, const std::string& path) {
  std::lock_guard<std::mutex> lock(state().mutex);
  State& s = state();
  // The count rises before the armed check, so operations are numbered the same whether or not a
  // fault is set.
  std::uint64_t n = ++s.count;
  if (!gArmed) return 0;
  if (s.armed == Armed::FailMatching || s.armed == Armed::KillMatching) {
    if (operation != s.operation || !endsWith(path, s.suffix)) return 0;
    if (s.armed == Armed::KillMatching) endProcess();
    // With count 2, the first two matching operations fail (at goes 0, 1, 2) and the third passes.
    if (s.failCount != 0 && s.at >= s.failCount) return 0;
    ++s.at;
    ++s.failed;
    return s.code;
  }
  // For failAt(5, code, 2), operations 5 and 6 fail (n - at is 0, then 1) and operation 7 passes
  // (n - at is 2). A kill fires only when n equals at exactly.
  if (n < s.at) return 0;
  if (s.armed == Armed::Kill && n == s.at) endProcess();
  if (s.armed == Armed::Fail && (s.failCount == 0 || n - s.at < s.failCount)) {
    ++s.failed;
    return s.code;
  }
  return 0;
}

}  // namespace foundation
