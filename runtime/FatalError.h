#pragma once
// The runtime's fatal-error report. The host decides what a fatal error does.
#include <functional>

#include "platform/foundation/NSError.h"

namespace runtime {

struct FatalErrorReport {
  using Handler = std::function<void(const foundation::NSError&)>;
  static void report(const foundation::NSError& error);
  // Replaces the handler (the default logs the error); returns the previous one.
  static Handler setHandler(Handler handler);
};

}  // namespace runtime
