#include "platform/dispatch/Timer.h"

#include "platform/dispatch/Clock.h"

namespace dispatch {

Timer::Timer(Duration interval, bool repeats, Handler handler, QueuePtr queue)
    : interval_(interval > Duration::zero() ? interval : Duration(1)),
      repeats_(repeats),
      handler_(std::move(handler)),
      queue_(std::move(queue)) {}

std::shared_ptr<Timer> Timer::schedule(Duration interval, bool repeats, Handler handler, QueuePtr queue) {
  auto timer = std::make_shared<Timer>(interval, repeats, std::move(handler), std::move(queue));
  timer->start_ = Clock::monotonic();
  timer->arm();
  return timer;
}

void Timer::invalidate() { valid_ = false; }

void Timer::arm() {
  // The next firing is the first multiple of the interval after now, counted
  // from the start: missed firings are skipped, never accumulated.
  Duration now = Clock::monotonic();
  long long k = (now - start_) / interval_;
  if (k < fired_) k = fired_;
  Duration next = start_ + interval_ * (k + 1);
  auto self = shared_from_this();  // a scheduled timer is kept alive by its run loop
  queue_->asyncAfter(next - now, [self, k] {
    if (!self->valid_) return;
    self->fired_ = k + 1;
    if (!self->repeats_) self->valid_ = false;
    self->handler_(*self);
    if (self->repeats_ && self->valid_) self->arm();
  });
}

}  // namespace dispatch
