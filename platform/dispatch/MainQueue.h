#pragma once
// Work for the main queue from anywhere: inline when already on it, otherwise posted
// (runOnMain) or posted and waited for (runOnMainAndWait).
#include <functional>

#include "platform/dispatch/Queue.h"

namespace dispatch {

inline void runOnMain(Task work) {
  auto main = Queue::main();
  if (main->isCurrent())
    work();
  else
    main->async(std::move(work));
}

inline void runOnMainAndWait(const Task& work) {
  auto main = Queue::main();
  if (main->isCurrent())
    work();
  else
    main->sync(work);
}

}  // namespace dispatch
