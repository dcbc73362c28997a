#pragma once
// The item an AVPlayer plays: the status of its asset, buffering state, timed
// metadata and its own media time. The time advances with the executor's clock
// while the item is ready, its player's rate is not zero, and playback has
// neither stalled nor reached the end. A remote item's time advances only over
// what has arrived: at its end the item reports that likely-to-keep-up is off and
// its buffer is empty, posts the stalled notice, and plays on when enough is there. Notices of the end, of a stall and of a
// failure to play to the end are posted on the default notification centre
// with the item as sender.
//
// A test can script an item without media: with automatic loading off, an
// item waits for scriptReadyToPlay, scriptFailed and the other script calls.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/CMTime.h"
#include "platform/avfoundation/NSKeyValueObservation.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"

namespace avfoundation {

inline constexpr const char* AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr const char* AVPlayerItemPlaybackStalledNotification = "AVPlayerItemPlaybackStalledNotification";
inline constexpr const char* AVPlayerItemFailedToPlayToEndTimeNotification =
    "AVPlayerItemFailedToPlayToEndTimeNotification";
// The error of a failure to play to the end, as {"domain", "code", "userInfo"}.
inline constexpr const char* AVPlayerItemFailedToPlayToEndTimeErrorKey = "AVPlayerItemFailedToPlayToEndTimeErrorKey";

foundation::Value NSErrorToValue(const foundation::NSError& error);
std::optional<foundation::NSError> NSErrorFromValue(const foundation::Value& value);

enum class AVPlayerItemStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

struct AVPlayerItemTrack {
  AVAssetTrackPtr assetTrack;  // may be null
};

struct AVPlayerItemCapabilities {
  bool canPlayReverse = false;
  bool canPlayFastForward = false;
  bool canPlaySlowForward = false;
  bool canPlaySlowReverse = false;
  bool canStepBackward = false;
  static AVPlayerItemCapabilities all() { return {true, true, true, true, true}; }
};

class AVPlayer;

class AVPlayerItem : public KeyValueObservable, public std::enable_shared_from_this<AVPlayerItem> {
 public:
  // A remote item plays on from the end of what has arrived only once this much
  // media time lies ahead of it (or the whole body is there).
  static constexpr double kLikelyToKeepUpSeconds = 2.0;
  // The loaded time ranges of a download change at most this often.
  static constexpr dispatch::Duration kLoadedTimeRangesInterval = std::chrono::milliseconds(250);
  // While a live download waits far ahead of playback, the item tells it the time this often.
  static constexpr dispatch::Duration kHeldDownloadCheckInterval = std::chrono::seconds(1);

  static std::shared_ptr<AVPlayerItem> playerItemWithAsset(AVAssetPtr asset);
  explicit AVPlayerItem(AVAssetPtr asset) : asset_(std::move(asset)) {}
  // A released item's download stops and its cache file goes.
  ~AVPlayerItem() override;

  AVAssetPtr asset() const { return asset_; }
  AVPlayerItemStatus status() const;
  std::optional<foundation::NSError> error() const;
  // Indefinite until the item is ready.
  CMTime duration() const;
  CMTime currentTime() const;
  std::vector<CMTimeRange> loadedTimeRanges() const;
  bool isPlaybackBufferEmpty() const;
  bool isPlaybackLikelyToKeepUp() const;
  foundation::Value timedMetadata() const;
  std::vector<AVPlayerItemTrack> tracks() const;
  AVPlayerItemCapabilities capabilities() const;
  bool canPlayReverse() const { return capabilities().canPlayReverse; }
  bool canPlayFastForward() const { return capabilities().canPlayFastForward; }
  bool canPlaySlowForward() const { return capabilities().canPlaySlowForward; }
  bool canPlaySlowReverse() const { return capabilities().canPlaySlowReverse; }
  bool canStepBackward() const { return capabilities().canStepBackward; }
  bool isStalled() const;
  bool hasReachedEnd() const;

  // Test side. Off: new items do not load their asset and wait for the script.
  static void setLoadsAutomatically(bool automatic);
  static bool loadsAutomatically();
  // Ready: whole range loaded, likely to keep up, then status ready.
  void scriptReadyToPlay(CMTime duration, std::vector<AVAssetTrackPtr> tracks = defaultTracks(),
                         AVPlayerItemCapabilities capabilities = AVPlayerItemCapabilities::all());
  void scriptFailed(std::optional<foundation::NSError> error);
  void scriptLoadedTimeRanges(std::vector<CMTimeRange> ranges);
  void scriptPlaybackBufferEmpty(bool empty);
  // True also ends a stall.
  void scriptPlaybackLikelyToKeepUp(bool likely);
  void scriptTimedMetadata(foundation::Value metadata);
  // Time stops and the stalled notice is posted.
  void scriptStall();
  void scriptFailToPlayToEnd(const foundation::NSError& error);
  static std::vector<AVAssetTrackPtr> defaultTracks();

 private:
  friend class AVPlayer;
  using TimingListener = std::function<void(bool reachedEnd)>;

  // Player side.
  void setTimingListener(TimingListener listener);
  void setPlaybackRate(float rate);
  float playbackRate() const;
  bool isAdvancing() const;
  void seekTo(CMTime time);
  void startLoading();
  // Stops a remote asset's download (the item left its player).
  void cancelLoading();
  void applyLoadedAsset();
  // Main queue: more of a remote asset arrived, or its download restarted or failed.
  void bufferChanged();
  // The transfer ended for good and playback is at the end of what arrived.
  void failWithTransferError(const foundation::NSError& error);
  // Playback caught up with what has arrived: time stops until enough is there
  // (or, when nothing more will come, the item fails).
  void runOutOfBuffer(bool postStalledNotice);
  void publishLoadedTimeRanges(bool now);
  std::optional<AVURLAssetLoadedState> remoteLoadedState() const;

  // Timing, under the lock.
  bool advancingLocked() const;
  // The duration that ends playback, when there is one.
  std::optional<CMTime> endLocked() const;
  CMTime mediaNowLocked() const;
  void reanchorLocked();
  // Reschedules the end and tells the player; outside the lock.
  void timingDidChange();
  void reachEnd(unsigned long long generation);
  void becomeReady(CMTime duration, std::vector<AVAssetTrackPtr> tracks, AVPlayerItemCapabilities capabilities,
                   std::optional<AVURLAssetLoadedState> loaded = std::nullopt);
  void applyAvailableLocked(const AVURLAssetLoadedState& loaded);
  void becomeFailed(std::optional<foundation::NSError> error);

  const AVAssetPtr asset_;
  mutable std::mutex mutex_;
  AVPlayerItemStatus status_ = AVPlayerItemStatus::Unknown;
  std::optional<foundation::NSError> error_;
  CMTime duration_ = kCMTimeIndefinite;
  // An estimated duration (AVURLAsset::isDurationEstimated) never ends playback: the
  // end of the body does.
  bool durationEstimated_ = false;
  std::vector<AVPlayerItemTrack> tracks_;
  AVPlayerItemCapabilities capabilities_;
  std::vector<CMTimeRange> loadedTimeRanges_;
  bool bufferEmpty_ = false;
  bool likelyToKeepUp_ = false;
  foundation::Value timedMetadata_ = foundation::Value::array();
  bool loadingStarted_ = false;

  CMTime anchorMedia_ = kCMTimeZero;
  dispatch::Duration anchorClock_{};
  float rate_ = 0;
  bool stalled_ = false;
  bool atEnd_ = false;
  unsigned long long endGeneration_ = 0;
  TimingListener timingListener_;

  // A remote item's media that has arrived; no end: all of it.
  CMTime availableStart_ = kCMTimeZero;
  std::optional<CMTime> availableEnd_;
  std::optional<dispatch::Duration> lastRangesPublish_;
  bool rangesPublishScheduled_ = false;
  bool heldCheckScheduled_ = false;  // a live download waits: the item tells it the time again
  std::shared_ptr<std::atomic<bool>> bufferUpdatePosted_ = std::make_shared<std::atomic<bool>>(false);
};

using AVPlayerItemPtr = std::shared_ptr<AVPlayerItem>;

}  // namespace avfoundation
