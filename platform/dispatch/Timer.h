#pragma once
// A timer on a queue (the main run loop by default). A repeating timer fires at
// start + k * interval, so late firings do not accumulate drift.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Handler = std::function<void(Timer&)>;

  static std::shared_ptr<Timer> schedule(Duration interval, bool repeats, Handler handler,
                                         QueuePtr queue = Queue::main());
  void invalidate();
  bool isValid() const { return valid_; }
  Duration interval() const { return interval_; }

  Timer(Duration interval, bool repeats, Handler handler, QueuePtr queue);

 private:
  void arm();
  Duration interval_;
  bool repeats_;
  Handler handler_;
  QueuePtr queue_;
  Duration start_{};
  long long fired_ = 0;
  std::atomic<bool> valid_{true};
};

using TimerPtr = std::shared_ptr<Timer>;

}  // namespace dispatch
