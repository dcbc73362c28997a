#pragma once
// A mutex held only for short stretches (a push onto a list, a swap) is taken by trying for a
// while before sleeping on it: a sleep there costs both threads a trip through the kernel (the
// wait, then the owner's wake-up call as it unlocks) for what would have been free in a moment.
#include <immintrin.h>

#include <mutex>

namespace dispatch {

inline constexpr int kBriefLockTries = 128;

inline void lockBriefly(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kBriefLockTries; ++i) {
    if (lock.try_lock()) return;
    _mm_pause();
  }
  lock.lock();
}

inline std::unique_lock<std::mutex> lockBriefly(std::mutex& mutex) {
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  lockBriefly(lock);
  return lock;
}

}  // namespace dispatch
