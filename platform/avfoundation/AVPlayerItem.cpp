/*
 * Models one item's status and media clock without decoding audio. The current time is worked out
 * from an anchor (a media time paired with a monotonic clock reading) and the rate, and it is
 * re-anchored before any change to rate, stall, seek or status. For URL assets, startLoading loads
 * the asset and feeds download progress into bufferChanged on the main queue. bufferChanged moves
 * the available window, stalls or resumes playback, switches to the counted duration once the body
 * is in, and fails the item when the transfer has ended with an error. timingDidChange arms a
 * timer for the end of the item or of the arrived data and tells the player's listener; reachEnd
 * then either finishes the item or stalls it. The script methods drive the same state directly for
 * tests.
 */
#include "platform/avfoundation/AVPlayerItem.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace avfoundation {
namespace {
// Anchors are kept at this timescale so that elapsed clock nanoseconds add to them exactly.
constexpr CMTimeScale kNanos = 1'000'000'000;
// Read by startLoading, which marks loading as started even when this is false, so that item never
// starts its download later.
std::atomic<bool> gLoadsAutomatically{true};

// Nanoseconds of clock time that `media` takes at `rate`, rounded up so that the
// media time has reached it when the clock has.
dispatch::Duration clockTimeFor(CMTime media, float rate) {
  // Example: 1.5 s of media at rate 2 gives ceil(0.75e9) = 750000000 ns. A zero, negative or NaN
  // result becomes zero.
  double ns = std::ceil(CMTimeGetSeconds(media) * 1e9 / rate);
  if (!(ns > 0)) return dispatch::Duration(0);
  return dispatch::Duration(static_cast<long long>(ns));
}
}  // namespace

// userInfo is stored as it is; NSErrorFromValue takes it back only when it is an object.
foundation::Value NSErrorToValue(const foundation::NSError& error) {
  return {{"domain", error.domain}, {"code", error.code}, {"userInfo", error.userInfo}};
}

// Rejects any value without a string domain and an integer code; a missing or non-object userInfo
// leaves the default.
std::optional<foundation::NSError> NSErrorFromValue(const foundation::Value& value) {
  if (!value.is_object() || !value.contains("domain") || !value["domain"].is_string() || !value.contains("code") ||
      !value["code"].is_number_integer())
    return std::nullopt;
  foundation::NSError error;
  error.domain = value["domain"].get<std::string>();
  error.code = value["code"].get<long long>();
  if (value.contains("userInfo") && value["userInfo"].is_object()) error.userInfo = value["userInfo"];
  return error;
}

std::shared_ptr<AVPlayerItem> AVPlayerItem::playerItemWithAsset(AVAssetPtr asset) {
  return std::make_shared<AVPlayerItem>(std::move(asset));
}

// A single audio track with a zero size.
std::vector<AVAssetTrackPtr> AVPlayerItem::defaultTracks() {
  return {std::make_shared<AVAssetTrack>(AVMediaTypeAudio, coregraphics::CGSize{0, 0})};
}

void AVPlayerItem::setLoadsAutomatically(bool automatic) { gLoadsAutomatically = automatic; }
bool AVPlayerItem::loadsAutomatically() { return gLoadsAutomatically; }

AVPlayerItemStatus AVPlayerItem::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}
std::optional<foundation::NSError> AVPlayerItem::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}
CMTime AVPlayerItem::duration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return duration_;
}
CMTime AVPlayerItem::currentTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mediaNowLocked();
}
std::vector<CMTimeRange> AVPlayerItem::loadedTimeRanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadedTimeRanges_;
}
bool AVPlayerItem::isPlaybackBufferEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bufferEmpty_;
}
bool AVPlayerItem::isPlaybackLikelyToKeepUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return likelyToKeepUp_;
}
foundation::Value AVPlayerItem::timedMetadata() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timedMetadata_;
}
std::vector<AVPlayerItemTrack> AVPlayerItem::tracks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tracks_;
}
AVPlayerItemCapabilities AVPlayerItem::capabilities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capabilities_;
}
bool AVPlayerItem::isStalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stalled_;
}
bool AVPlayerItem::hasReachedEnd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return atEnd_;
}
float AVPlayerItem::playbackRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}
bool AVPlayerItem::isAdvancing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return advancingLocked();
}

AVPlayerItem::~AVPlayerItem() { cancelLoading(); }

void AVPlayerItem::cancelLoading() {
  if (auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_)) urlAsset->cancelLoading();
}

// The clock moves only while the item is ready, has a non-zero rate, is not stalled and is not at
// its end; otherwise the time stays at the anchor.
bool AVPlayerItem::advancingLocked() const {
  return status_ == AVPlayerItemStatus::ReadyToPlay && rate_ != 0 && !stalled_ && !atEnd_;
}

// An estimated duration is not treated as an end: the clock is not clamped to it and no end timer
// is aimed at it.
std::optional<CMTime> AVPlayerItem::endLocked() const {
  if (!duration_.isNumeric() || durationEstimated_) return std::nullopt;
  return duration_;
}

// Adds the elapsed clock nanoseconds times the rate to the anchor, then clamps the result to zero,
// to a counted end and to the end of the arrived data. Example: anchor 10 s, rate 1.5 and 2 s
// elapsed give 13 s; with data only up to 12 s it reports 12 s. An anchor already past the data
// end stays where it is rather than jumping back.
CMTime AVPlayerItem::mediaNowLocked() const {
  if (!advancingLocked()) return anchorMedia_;
  auto elapsed = dispatch::Clock::monotonic() - anchorClock_;
  auto delta = static_cast<CMTimeValue>(std::llround(static_cast<double>(elapsed.count()) * rate_));
  CMTime now = CMTimeAdd(anchorMedia_, CMTimeMake(delta, kNanos));
  if (now < kCMTimeZero) now = kCMTimeZero;
  if (auto end = endLocked(); end && now > *end) now = *end;
  if (availableEnd_ && now > *availableEnd_) now = std::max(anchorMedia_, *availableEnd_);
  return now;
}

// Freezes the computed time as the new anchor at the current clock reading, so a change made right
// after it applies from this moment. It has to come before any field that advancingLocked reads is
// changed.
void AVPlayerItem::reanchorLocked() {
  anchorMedia_ = mediaNowLocked();
  // Keep the time in nanoseconds so repeated re-anchoring cannot grow the timescale.
  if (anchorMedia_.isNumeric() && anchorMedia_.timescale != kNanos &&
      kNanos % anchorMedia_.timescale == 0)
    anchorMedia_ = CMTimeConvertScale(anchorMedia_, kNanos);
  anchorClock_ = dispatch::Clock::monotonic();
}

void AVPlayerItem::setTimingListener(TimingListener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  timingListener_ = std::move(listener);
}

// The same rate again returns without re-anchoring or a timing notice.
void AVPlayerItem::setPlaybackRate(float rate) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_ == rate) return;
    reanchorLocked();
    rate_ = rate;
  }
  timingDidChange();
}

// The target is clamped to the range from zero to a counted end, and a non-numeric time keeps the
// current position. Clearing atEnd_ lets a finished item play again.
void AVPlayerItem::seekTo(CMTime time) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reanchorLocked();
    CMTime target = time.isNumeric() ? time : anchorMedia_;
    if (target < kCMTimeZero) target = kCMTimeZero;
    if (auto end = endLocked(); end && target > *end) target = *end;
    anchorMedia_ = target;
    atEnd_ = false;
    time = target;
  }
  // Once the item is ready, the URL asset restarts its download from the new time and the buffer
  // is checked again at once, which may stall or resume playback.
  if (auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_); urlAsset && status() == AVPlayerItemStatus::ReadyToPlay) {
    urlAsset->loadFromTime(time);
    bufferChanged();
  }
  timingDidChange();
}

// Each call raises endGeneration_, voiding any end timer armed before it; a new timer is armed
// only while the clock advances forward toward a known limit. The listener is then told, always
// with false.
void AVPlayerItem::timingDidChange() {
  TimingListener listener;
  unsigned long long generation;
  dispatch::Duration untilEnd{-1};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = ++endGeneration_;
    listener = timingListener_;
    // The end of the item, or sooner the end of what has arrived.
    std::optional<CMTime> limit = endLocked();
    // Example: counted end 180 s, data up to 40 s, anchor 30 s at rate 1: the limit is 40 s and
    // the timer fires in 10 s.
    if (availableEnd_ && (!limit || *availableEnd_ < *limit)) limit = *availableEnd_;
    if (advancingLocked() && rate_ > 0 && limit)
      untilEnd = clockTimeFor(*limit > anchorMedia_ ? CMTimeSubtract(*limit, anchorMedia_) : kCMTimeZero, rate_);
  }
  if (untilEnd >= dispatch::Duration(0)) {
    std::weak_ptr<AVPlayerItem> weak = weak_from_this();
    dispatch::Queue::main()->asyncAfter(untilEnd, [weak, generation] {
      if (auto self = weak.lock()) self->reachEnd(generation);
    });
  }
  if (listener) listener(false);
}

// Runs from the end timer on the main queue; a stale generation, or a clock that has stopped
// since, makes it do nothing.
void AVPlayerItem::reachEnd(unsigned long long generation) {
  TimingListener listener;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (generation != endGeneration_ || !advancingLocked()) return;
    reanchorLocked();
    auto end = endLocked();
    if (!end || anchorMedia_ < *end) {
      bool caughtUp = availableEnd_ && anchorMedia_ >= *availableEnd_;
      // The lock is released before either call, because both take the mutex themselves.
      lock.unlock();
      // Short of the end: playback caught up with the download, or more arrived meanwhile.
      if (caughtUp)
        runOutOfBuffer(true);
      else
        timingDidChange();
      return;
    }
    anchorMedia_ = *end;
    atEnd_ = true;
    // Raising the generation again voids any end timer that is already queued.
    ++endGeneration_;
    listener = timingListener_;
  }
  // The notice and listener(true) run with the lock released; the listener lets the player pause
  // when its end action asks for it.
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(AVPlayerItemDidPlayToEndTimeNotification,
                                                                         this);
  if (listener) listener(true);
}

// Runs at most once per item and only while the status is Unknown. A non-URL asset, or automatic
// loading turned off, leaves the item waiting for script calls.
void AVPlayerItem::startLoading() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loadingStarted_ || status_ != AVPlayerItemStatus::Unknown) return;
    loadingStarted_ = true;
  }
  if (!gLoadsAutomatically) return;
  auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_);
  if (!urlAsset) return;
  std::weak_ptr<AVPlayerItem> weak = weak_from_this();
  // Progress of the download reaches the item on the main queue, one hop at a time.
  urlAsset->addLoadingListener(weak, [weak, posted = bufferUpdatePosted_] {
    if (posted->exchange(true)) return;
    dispatch::Queue::main()->async([weak, posted] {
      posted->store(false);
      if (auto self = weak.lock()) self->bufferChanged();
    });
  });
  urlAsset->loadValuesAsynchronously([weak] {
    // Status changes of items are seen on the main queue.
    dispatch::Queue::main()->async([weak] {
      if (auto self = weak.lock()) self->applyLoadedAsset();
    });
  });
}

// An asset that did not load fails the item with its error. Otherwise the item becomes ready with
// the asset's duration and tracks and every capability, its duration marked estimated when the URL
// asset says so.
void AVPlayerItem::applyLoadedAsset() {
  if (asset_->status() != AVKeyValueStatus::Loaded) {
    becomeFailed(asset_->error());
    return;
  }
  auto loaded = remoteLoadedState();
  auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    durationEstimated_ = urlAsset && urlAsset->isDurationEstimated();
  }
  becomeReady(asset_->duration(), asset_->tracks(), AVPlayerItemCapabilities::all(), loaded);
  // A transfer that ended for good before now: what arrived plays, then the item fails.
  if (loaded && loaded->error) bufferChanged();
}

std::optional<AVURLAssetLoadedState> AVPlayerItem::remoteLoadedState() const {
  auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_);
  return urlAsset ? urlAsset->loadedState() : std::nullopt;
}

// A complete transfer, or a range end that is not numeric, leaves no available end, so nothing
// limits the clock.
void AVPlayerItem::applyAvailableLocked(const AVURLAssetLoadedState& loaded) {
  availableStart_ = loaded.range.start;
  CMTime end = loaded.range.end();
  if (loaded.complete || !end.isNumeric())
    availableEnd_.reset();
  else
    availableEnd_ = end;
}

// Ignored unless the status is still Unknown. Example: with 3 s arrived against a larger
// kLikelyToKeepUpSeconds, the item starts stalled and likelyToKeepUp stays false until
// bufferChanged lifts the stall.
void AVPlayerItem::becomeReady(CMTime duration, std::vector<AVAssetTrackPtr> tracks,
                               AVPlayerItemCapabilities capabilities, std::optional<AVURLAssetLoadedState> loaded) {
  bool enough = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != AVPlayerItemStatus::Unknown) return;
    duration_ = duration;
    tracks_.clear();
    for (auto& track : tracks) tracks_.push_back(AVPlayerItemTrack{track});
    capabilities_ = capabilities;
    if (loaded) {
      applyAvailableLocked(*loaded);
      enough = !availableEnd_ || CMTimeGetSeconds(*availableEnd_) >= kLikelyToKeepUpSeconds;
      // Too little to start with: the item waits until enough has arrived.
      if (!enough) stalled_ = true;
    }
  }
  // Without download state, a numeric duration is reported as wholly loaded.
  if (loaded)
    publishLoadedTimeRanges(true);
  else if (duration.isNumeric())
    scriptLoadedTimeRanges({CMTimeRangeMake(kCMTimeZero, duration)});
  if (enough) scriptPlaybackLikelyToKeepUp(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Re-anchored right before the status flips, so the clock starts from the moment the item is
    // ready.
    reanchorLocked();
    status_ = AVPlayerItemStatus::ReadyToPlay;
  }
  didChangeValueForKey("status");
  timingDidChange();
}

// Runs on the main queue after download progress, seeks and held-download checks. It reads the
// download state, decides under the lock, and acts after releasing it.
void AVPlayerItem::bufferChanged() {
  auto loaded = remoteLoadedState();
  if (!loaded || status() != AVPlayerItemStatus::ReadyToPlay) return;
  bool resume = false, runOut = false, shrank = false, checkHeld = false, counted = false, spent = false;
  CMTime now;
  auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_);
  // In this order: once the estimate is gone, the duration read after it is the counted one.
  bool estimated = urlAsset && urlAsset->isDurationEstimated();
  CMTime assetDuration = asset_->duration();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now = mediaNowLocked();
    // Switches to the counted duration once the asset no longer estimates or the body is complete,
    // re-anchoring around the switch so the clamp to the new end applies from now.
    if (durationEstimated_ && (!estimated || loaded->complete)) {
      // The whole body is in: its length is counted now.
      reanchorLocked();
      duration_ = assetDuration;
      durationEstimated_ = false;
      counted = true;
      now = mediaNowLocked();
    }
    // A held download sends no progress, so one timed recheck is armed; heldCheckScheduled_ allows
    // only one at a time.
    if (loaded->heldAhead && !heldCheckScheduled_) heldCheckScheduled_ = checkHeld = true;
    std::optional<CMTime> oldEnd = availableEnd_;
    applyAvailableLocked(*loaded);
    // shrank: a data end appeared or moved earlier, as after a seek restarts the download, so the
    // end timer has to be armed again.
    shrank = availableEnd_ && (!oldEnd || *availableEnd_ < *oldEnd);
    bool inside = now >= availableStart_ && (!availableEnd_ || now < *availableEnd_);
    double ahead = availableEnd_ ? CMTimeGetSeconds(CMTimeSubtract(*availableEnd_, now)) : INFINITY;
    if (loaded->error) {
      // Nothing more will come: what arrived plays to its end, then the item fails.
      spent = !atEnd_ && (!inside || ahead <= 0);
      resume = stalled_ && !spent;
    } else if (stalled_) {
      // A stall lifts once the play point lies inside the data with kLikelyToKeepUpSeconds still
      // ahead of it, or once the whole body is in.
      resume = !availableEnd_ || (inside && ahead >= kLikelyToKeepUpSeconds);
    } else {
      // A playing item whose position has left the window stalls; an item at its end stays where
      // it is.
      runOut = !inside && !atEnd_;
    }
  }
  if (spent) {
    failWithTransferError(*loaded->error);
    return;
  }
  // The asset is given the play time on every update that gets this far.
  if (auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset_)) urlAsset->setPlaybackTime(now);
  if (checkHeld) {
    // No progress comes while the download waits; the item hands it the time until it goes on.
    std::weak_ptr<AVPlayerItem> weak = weak_from_this();
    dispatch::Queue::main()->asyncAfter(kHeldDownloadCheckInterval, [weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->heldCheckScheduled_ = false;
      }
      self->bufferChanged();
    });
  }
  // Ranges go out at once only when the transfer is complete; otherwise they are throttled.
  publishLoadedTimeRanges(loaded->complete);
  if (resume) {
    scriptPlaybackBufferEmpty(false);
    scriptPlaybackLikelyToKeepUp(true);  // plays on from here
  } else if (runOut) {
    runOutOfBuffer(false);  // moved away from what has arrived (a seek): no stall of playback
  } else if (shrank || counted) {
    timingDidChange();
  }
}

void AVPlayerItem::failWithTransferError(const foundation::NSError& error) {
  cancelLoading();
  becomeFailed(error);
}

// postStalledNotice is true when playback caught up with the data and false when a seek moved away
// from it; both cases stall and flip the buffer flags. A transfer that has already failed fails
// the item instead.
void AVPlayerItem::runOutOfBuffer(bool postStalledNotice) {
  if (auto loaded = remoteLoadedState(); loaded && loaded->error) {
    failWithTransferError(*loaded->error);  // the end of all that will arrive
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reanchorLocked();
    stalled_ = true;
  }
  scriptPlaybackLikelyToKeepUp(false);
  scriptPlaybackBufferEmpty(true);
  timingDidChange();
  if (postStalledNotice)
    foundation::NSNotificationCenter::defaultCenter().postNotificationName(AVPlayerItemPlaybackStalledNotification,
                                                                           this);
}

// Publishes at most once per kLoadedTimeRangesInterval unless now is true. A call inside the
// interval arms one trailing publish at the interval's end, so the latest state still goes out: a
// call at 0.2 of the interval after the last publish is answered at its full length.
void AVPlayerItem::publishLoadedTimeRanges(bool now) {
  if (status() == AVPlayerItemStatus::Failed) return;  // nothing follows a failure
  auto loaded = remoteLoadedState();
  if (!loaded) return;
  auto clock = dispatch::Clock::monotonic();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!now && lastRangesPublish_ && clock - *lastRangesPublish_ < kLoadedTimeRangesInterval) {
      if (rangesPublishScheduled_) return;
      rangesPublishScheduled_ = true;
      std::weak_ptr<AVPlayerItem> weak = weak_from_this();
      dispatch::Queue::main()->asyncAfter(*lastRangesPublish_ + kLoadedTimeRangesInterval - clock, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->rangesPublishScheduled_ = false;
        }
        self->publishLoadedTimeRanges(true);
      });
      return;
    }
    lastRangesPublish_ = clock;
  }
  // An empty or non-numeric range publishes nothing and leaves the old ranges in place.
  if (loaded->range.duration.isNumeric() && loaded->range.duration > kCMTimeZero)
    scriptLoadedTimeRanges({loaded->range});
}

// The first failure wins; later errors are dropped.
void AVPlayerItem::becomeFailed(std::optional<foundation::NSError> error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == AVPlayerItemStatus::Failed) return;
    reanchorLocked();
    error_ = std::move(error);
    status_ = AVPlayerItemStatus::Failed;
  }
  didChangeValueForKey("status");
  timingDidChange();
}

// For tests: marks the asset loaded as well, then takes the same path as a real load but without
// download state.
void AVPlayerItem::scriptReadyToPlay(CMTime duration, std::vector<AVAssetTrackPtr> tracks,
                                     AVPlayerItemCapabilities capabilities) {
  asset_->setLoaded(duration, tracks);
  becomeReady(duration, std::move(tracks), capabilities);
}

void AVPlayerItem::scriptFailed(std::optional<foundation::NSError> error) {
  if (error) asset_->setFailed(*error);
  becomeFailed(std::move(error));
}

// Posts a notice only when the count, or some range's start or duration, differs.
void AVPlayerItem::scriptLoadedTimeRanges(std::vector<CMTimeRange> ranges) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool same = ranges.size() == loadedTimeRanges_.size();
    for (size_t i = 0; same && i < ranges.size(); ++i)
      same = ranges[i].start == loadedTimeRanges_[i].start && ranges[i].duration == loadedTimeRanges_[i].duration;
    if (same) return;
    loadedTimeRanges_ = std::move(ranges);
  }
  didChangeValueForKey("loadedTimeRanges");
}

void AVPlayerItem::scriptPlaybackBufferEmpty(bool empty) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bufferEmpty_ == empty) return;
    bufferEmpty_ = empty;
  }
  didChangeValueForKey("playbackBufferEmpty");
}

// likely set to true also ends a stall; the clock restarts from now, and timingDidChange arms new
// timers.
void AVPlayerItem::scriptPlaybackLikelyToKeepUp(bool likely) {
  bool changed, resumed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (likely && stalled_) {
      reanchorLocked();
      stalled_ = false;
      resumed = true;
    }
    changed = likelyToKeepUp_ != likely;
    likelyToKeepUp_ = likely;
  }
  if (changed) didChangeValueForKey("playbackLikelyToKeepUp");
  if (resumed) timingDidChange();
}

void AVPlayerItem::scriptTimedMetadata(foundation::Value metadata) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timedMetadata_ == metadata) return;
    timedMetadata_ = std::move(metadata);
  }
  didChangeValueForKey("timedMetadata");
}

// Stalls without touching the buffer flags, then posts the stalled notice.
void AVPlayerItem::scriptStall() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reanchorLocked();
    stalled_ = true;
  }
  timingDidChange();
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(AVPlayerItemPlaybackStalledNotification,
                                                                         this);
}

// Stalls and posts the failure notice with the error as a value; the status does not change.
void AVPlayerItem::scriptFailToPlayToEnd(const foundation::NSError& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reanchorLocked();
    stalled_ = true;
  }
  timingDidChange();
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(
      AVPlayerItemFailedToPlayToEndTimeNotification, this,
      {{AVPlayerItemFailedToPlayToEndTimeErrorKey, NSErrorToValue(error)}});
}

}  // namespace avfoundation
