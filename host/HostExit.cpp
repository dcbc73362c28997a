#include "host/HostExit.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/URLTransfer.h"

void leaveProcess(int status) {
  // Two threads may ask at once (a bundle's exit and a signal): the first one leaves.
  static std::mutex leaving;
  leaving.lock();
  std::fflush(nullptr);
  foundation::URLTransfer::stopAll();
  if (auto threaded = std::dynamic_pointer_cast<dispatch::ThreadedExecutor>(dispatch::executorPtr())) {
    size_t busy = threaded->shutdown(kExitGrace);
    // The calling thread counts when it is one of the pools'.
    if (busy > (dispatch::currentQueue() && !dispatch::Queue::main()->isCurrent() ? 1u : 0u))
      std::fprintf(stderr, "Quorvi: %zu threads were still busy at exit\n", busy);
  }
  std::fflush(nullptr);
  _exit(status);
}
