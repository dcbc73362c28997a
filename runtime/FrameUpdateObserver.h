#pragma once
// A module that wants a call on every display frame while it is not paused.
#include <functional>

namespace runtime {

struct FrameUpdate {
  double timestamp = 0;  // seconds, monotonic
  double deltaTime = 0;
};

class FrameUpdateObserver {
 public:
  virtual ~FrameUpdateObserver() = default;
  virtual void didUpdateFrame(const FrameUpdate& update) = 0;
  virtual bool isPaused() const = 0;
};

}  // namespace runtime
