/*
 * Holds one process-wide fatal-error handler behind a mutex, which logs by default. report copies
 * the handler under the lock and calls the copy after releasing it, so the handler may itself call
 * setHandler without blocking on the lock.
 */
#include "runtime/FatalError.h"

#include <mutex>

#include "platform/foundation/NSLog.h"

namespace runtime {
namespace {
std::mutex gMutex;
FatalErrorReport::Handler& handler() {
  static FatalErrorReport::Handler h = [](const foundation::NSError& error) {
    foundation::NSLog("Fatal error: " + error.localizedDescription());
  };
  return h;
}
}  // namespace

void FatalErrorReport::report(const foundation::NSError& error) {
  Handler h;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    h = handler();
  }
  if (h) h(error);
}

FatalErrorReport::Handler FatalErrorReport::setHandler(Handler next) {
  std::lock_guard<std::mutex> lock(gMutex);
  Handler previous = std::move(handler());
  handler() = std::move(next);
  return previous;
}

}  // namespace runtime
