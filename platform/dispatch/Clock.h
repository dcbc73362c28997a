#pragma once
// The clock of the installed executor: virtual in tests, real in the host.
#include <chrono>

#include "platform/dispatch/Queue.h"

namespace dispatch {

struct Clock {
  // Monotonic time since the executor's epoch.
  static Duration monotonic();
  // Wall-clock time.
  static std::chrono::system_clock::time_point wall();
  // Wall-clock time in milliseconds since 1970.
  static double wallMillisSince1970();
};

}  // namespace dispatch
