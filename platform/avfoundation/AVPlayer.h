#pragma once
// The platform player: one current item, a rate, a volume, periodic time
// observers and seeks. Observable keys: "rate", "volume",
// "externalPlaybackActive", "currentItem". Audio is not sent to a sound device.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/avfoundation/AVPlayerItem.h"
#include "platform/avfoundation/CMTime.h"
#include "platform/avfoundation/NSKeyValueObservation.h"
#include "platform/dispatch/Queue.h"

namespace avfoundation {

enum class AVPlayerActionAtItemEnd { Advance = 0, Pause = 1, None = 2 };

class AVPlayer : public KeyValueObservable, public std::enable_shared_from_this<AVPlayer> {
 public:
  using TimeObserverToken = std::shared_ptr<void>;

  static std::shared_ptr<AVPlayer> player();
  static std::shared_ptr<AVPlayer> playerWithPlayerItem(AVPlayerItemPtr item);
  AVPlayer() = default;
  ~AVPlayer() override;

  AVPlayerItemPtr currentItem() const;
  // The new item starts loading its asset; the old one stops advancing and its
  // download is cancelled.
  void replaceCurrentItemWithPlayerItem(AVPlayerItemPtr item);

  void play() { setRate(1.0f); }
  void pause() { setRate(0.0f); }
  float rate() const;
  void setRate(float rate);
  float volume() const;
  void setVolume(float volume);
  bool allowsExternalPlayback() const;
  void setAllowsExternalPlayback(bool allows);
  AVPlayerActionAtItemEnd actionAtItemEnd() const;
  void setActionAtItemEnd(AVPlayerActionAtItemEnd action);
  bool isExternalPlaybackActive() const;
  // Device side: an external screen took over (or gave back) playback.
  void setExternalPlaybackActive(bool active);

  // Calls `block` with the current time each time the media time reaches a
  // multiple of `interval` while it advances, on `queue` (the main queue when null).
  TimeObserverToken addPeriodicTimeObserverForIntervalQueueUsingBlock(CMTime interval, dispatch::QueuePtr queue,
                                                                      std::function<void(CMTime)> block);
  void removeTimeObserver(const TimeObserverToken& token);
  size_t timeObserverCount() const;

  // Seeks the current item to `time` (this player lands exactly on it, which any
  // tolerance allows). The completion runs on the main queue: true when the seek
  // finished, false when a later seek or item change interrupted it.
  void seekToTimeToleranceBeforeToleranceAfterCompletionHandler(CMTime time, CMTime toleranceBefore,
                                                                CMTime toleranceAfter,
                                                                std::function<void(bool finished)> completion);
  // The tolerances of the last seek request (for tests).
  std::pair<CMTime, CMTime> lastSeekTolerances() const;

 private:
  struct TimeObserver;
  struct PendingSeek;
  void itemTimingChanged(bool reachedEnd);
  void schedule(const std::shared_ptr<TimeObserver>& observer, unsigned long long generation);
  void rescheduleTimeObservers();

  mutable std::mutex mutex_;
  AVPlayerItemPtr currentItem_;
  float rate_ = 0;
  float volume_ = 1;
  bool allowsExternalPlayback_ = true;
  AVPlayerActionAtItemEnd actionAtItemEnd_ = AVPlayerActionAtItemEnd::Pause;
  bool externalPlaybackActive_ = false;
  std::vector<std::shared_ptr<TimeObserver>> timeObservers_;
  std::shared_ptr<PendingSeek> pendingSeek_;
  std::pair<CMTime, CMTime> lastSeekTolerances_{kCMTimeInvalid, kCMTimeInvalid};
};

using AVPlayerPtr = std::shared_ptr<AVPlayer>;

}  // namespace avfoundation
