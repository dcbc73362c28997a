/*
 * Keeps the current item and the player's rate under one mutex, passes the rate on to that item,
 * and drives periodic time observers and seeks from the item's timing. Each item gets a timing
 * listener that calls itemTimingChanged, which pauses at the end when asked and re-arms every
 * observer. An observer fires through a one-shot timer on its queue and then re-arms itself; a
 * generation counter voids timers armed before the latest reschedule. A seek becomes the single
 * pending seek and runs later on the main queue, so a newer seek or an item change completes the
 * older one with false. Items are called and key changes are announced with the mutex released.
 */
#include "platform/avfoundation/AVPlayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace avfoundation {

// generation rises on each reschedule, so a timer armed earlier finds a mismatch and drops out.
// removed stops queued timers after removal or after the player is destroyed, because those timers
// still hold the observer.
struct AVPlayer::TimeObserver {
  CMTime interval;
  dispatch::QueuePtr queue;
  std::function<void(CMTime)> block;
  std::atomic<unsigned long long> generation{0};
  std::atomic<bool> removed{false};
};

// Boxed so that a queued seek can be recognized later by pointer identity.
struct AVPlayer::PendingSeek {
  std::function<void(bool)> completion;
};

namespace {
// Completions always run asynchronously on the main queue, even when the interruption happens
// there; an empty completion is dropped.
void completeOnMain(std::function<void(bool)> completion, bool finished) {
  if (!completion) return;
  dispatch::Queue::main()->async([completion = std::move(completion), finished] { completion(finished); });
}
}  // namespace

std::shared_ptr<AVPlayer> AVPlayer::player() { return std::make_shared<AVPlayer>(); }

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(AVPlayerItemPtr item) {
  auto player = std::make_shared<AVPlayer>();
  player->replaceCurrentItemWithPlayerItem(std::move(item));
  return player;
}

// Detaches and stops the item so it no longer calls back or advances. Marks every observer
// removed, because timers already queued still hold them.
AVPlayer::~AVPlayer() {
  if (currentItem_) {
    currentItem_->setTimingListener(nullptr);
    currentItem_->setPlaybackRate(0);
  }
  for (auto& observer : timeObservers_) observer->removed = true;
}

AVPlayerItemPtr AVPlayer::currentItem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentItem_;
}

// The swap and the takeover of the pending seek happen under the lock; the old item's teardown,
// the interrupted completion and the notices run after it is released.
void AVPlayer::replaceCurrentItemWithPlayerItem(AVPlayerItemPtr item) {
  AVPlayerItemPtr old;
  std::shared_ptr<PendingSeek> interrupted;
  float rate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the same item again does nothing: no notice, no reload, no interrupted seek.
    if (currentItem_ == item) return;
    old = std::move(currentItem_);
    currentItem_ = item;
    // A seek still queued is cancelled: its main-queue task will find pendingSeek_ changed and
    // return, and its completion gets false here.
    interrupted = std::move(pendingSeek_);
    rate = rate_;
  }
  if (interrupted) completeOnMain(interrupted->completion, false);
  if (old) {
    old->setTimingListener(nullptr);
    old->setPlaybackRate(0);
    // An item that leaves its player loads nothing more.
    old->cancelLoading();
  }
  if (item) {
    // The listener holds the player weakly, so the item it is stored in cannot keep its player
    // alive.
    std::weak_ptr<AVPlayer> weak = weak_from_this();
    item->setTimingListener([weak](bool reachedEnd) {
      if (auto self = weak.lock()) self->itemTimingChanged(reachedEnd);
    });
    // The new item takes the player's current rate, so a playing player plays the replacement once
    // it is ready.
    item->setPlaybackRate(rate);
    item->startLoading();
  }
  didChangeValueForKey("currentItem");
  // Observers are re-armed against the new item; with no item, schedule arms nothing.
  rescheduleTimeObservers();
}

float AVPlayer::rate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

// The item is told even when the rate is unchanged, where it returns at once; the key notice is
// posted only on a real change.
void AVPlayer::setRate(float rate) {
  AVPlayerItemPtr item;
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    changed = rate_ != rate;
    rate_ = rate;
    item = currentItem_;
  }
  if (item) item->setPlaybackRate(rate);
  if (changed) didChangeValueForKey("rate");
}

float AVPlayer::volume() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return volume_;
}

void AVPlayer::setVolume(float volume) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (volume_ == volume) return;
    volume_ = volume;
  }
  didChangeValueForKey("volume");
}

bool AVPlayer::allowsExternalPlayback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allowsExternalPlayback_;
}
void AVPlayer::setAllowsExternalPlayback(bool allows) {
  std::lock_guard<std::mutex> lock(mutex_);
  allowsExternalPlayback_ = allows;
}
AVPlayerActionAtItemEnd AVPlayer::actionAtItemEnd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return actionAtItemEnd_;
}
void AVPlayer::setActionAtItemEnd(AVPlayerActionAtItemEnd action) {
  std::lock_guard<std::mutex> lock(mutex_);
  actionAtItemEnd_ = action;
}
bool AVPlayer::isExternalPlaybackActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return externalPlaybackActive_;
}
void AVPlayer::setExternalPlaybackActive(bool active) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (externalPlaybackActive_ == active) return;
    externalPlaybackActive_ = active;
  }
  didChangeValueForKey("externalPlaybackActive");
}

// A null queue means the main queue. The first timer is armed at generation 0, which stays current
// until the next reschedule.
AVPlayer::TimeObserverToken AVPlayer::addPeriodicTimeObserverForIntervalQueueUsingBlock(
    CMTime interval, dispatch::QueuePtr queue, std::function<void(CMTime)> block) {
  auto observer = std::make_shared<TimeObserver>();
  observer->interval = interval;
  observer->queue = queue ? std::move(queue) : dispatch::Queue::main();
  observer->block = std::move(block);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeObservers_.push_back(observer);
  }
  schedule(observer, observer->generation);
  return observer;
}

// An unknown token is ignored. Marking the observer removed also stops a timer that is already
// queued, since that timer holds it.
void AVPlayer::removeTimeObserver(const TimeObserverToken& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(timeObservers_.begin(), timeObservers_.end(),
                         [&](auto& observer) { return observer == token; });
  if (it == timeObservers_.end()) return;
  (*it)->removed = true;
  timeObservers_.erase(it);
}

size_t AVPlayer::timeObserverCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeObservers_.size();
}

// Copies the list under the lock and arms outside it, because schedule calls currentItem(), which
// takes the same non-recursive mutex.
void AVPlayer::rescheduleTimeObservers() {
  std::vector<std::shared_ptr<TimeObserver>> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observers = timeObservers_;
  }
  for (auto& observer : observers) schedule(observer, ++observer->generation);
}

// Arms nothing while there is no item, the item is not advancing, the rate is not above zero or
// the interval is not positive; the next timing change re-arms it.
void AVPlayer::schedule(const std::shared_ptr<TimeObserver>& observer, unsigned long long generation) {
  auto item = currentItem();
  if (!item || observer->removed || !item->isAdvancing()) return;
  float rate = item->playbackRate();
  double interval = CMTimeGetSeconds(observer->interval);
  if (!(rate > 0) || !(interval > 0)) return;
  double now = CMTimeGetSeconds(item->currentTime());
  // The next multiple of the interval, in exact ticks of the interval's timescale.
  double k = std::floor(now / interval + 1e-12) + 1;
  CMTime target = CMTimeMake(static_cast<CMTimeValue>(k) * observer->interval.value, observer->interval.timescale);
  // Example: with a 1/2 interval and the time at 1.2 s, k = floor(2.4) + 1 = 3, the target is 3/2
  // = 1.5 s, and at rate 2 the delay is 0.3 s / 2 = 150 ms.
  double ns = std::ceil(CMTimeGetSeconds(CMTimeSubtract(target, item->currentTime())) * 1e9 / rate);
  // A target that has already passed gives a zero delay rather than a negative one.
  auto delay = dispatch::Duration(ns > 0 ? static_cast<long long>(ns) : 0);
  std::weak_ptr<AVPlayer> weak = weak_from_this();
  // The timer holds the player weakly and the observer strongly. It fires only if the player still
  // lives, the observer was not removed and no reschedule has happened since it was armed.
  observer->queue->asyncAfter(delay, [weak, observer, generation] {
    auto self = weak.lock();
    if (!self || observer->removed || observer->generation != generation) return;
    auto current = self->currentItem();
    if (!current) return;
    observer->block(current->currentTime());
    // Re-arms only if the block did not itself trigger a reschedule, for instance by changing the
    // rate, which has already armed a newer timer.
    if (observer->generation == generation) self->schedule(observer, generation);
  });
}

// Called by the item on each timing change, with reachedEnd true only once it has played to its
// end. Only Pause acts here, by setting the rate to 0; the other actions leave the rate as it is.
void AVPlayer::itemTimingChanged(bool reachedEnd) {
  if (reachedEnd && actionAtItemEnd() == AVPlayerActionAtItemEnd::Pause) setRate(0);
  rescheduleTimeObservers();
}

// The tolerances are only recorded for lastSeekTolerances; the item always seeks to exactly the
// given time.
void AVPlayer::seekToTimeToleranceBeforeToleranceAfterCompletionHandler(CMTime time, CMTime toleranceBefore,
                                                                        CMTime toleranceAfter,
                                                                        std::function<void(bool)> completion) {
  auto seek = std::make_shared<PendingSeek>(PendingSeek{std::move(completion)});
  std::shared_ptr<PendingSeek> interrupted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted = std::move(pendingSeek_);
    pendingSeek_ = seek;
    lastSeekTolerances_ = {toleranceBefore, toleranceAfter};
  }
  // The waiting seek is answered false before the new seek is queued, so on the serial main queue
  // the completions arrive in request order.
  if (interrupted) completeOnMain(interrupted->completion, false);
  std::weak_ptr<AVPlayer> weak = weak_from_this();
  // The seek itself runs later on the main queue, so of several seeks issued in a row only the
  // last one moves the item.
  dispatch::Queue::main()->async([weak, seek, time] {
    auto self = weak.lock();
    if (!self) return;
    AVPlayerItemPtr item;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->pendingSeek_ != seek) return;  // interrupted; its completion is already queued
      self->pendingSeek_.reset();
      item = self->currentItem_;
    }
    // With no current item, or a time that is not numeric, the seek completes with false and
    // nothing moves.
    bool finished = item && time.isNumeric();
    if (finished) item->seekTo(time);
    if (seek->completion) seek->completion(finished);
  });
}

std::pair<CMTime, CMTime> AVPlayer::lastSeekTolerances() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastSeekTolerances_;
}

}  // namespace avfoundation
