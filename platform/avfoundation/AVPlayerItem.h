#pragma once
// The item an AVPlayer plays: the status of its asset, buffering state, timed
// metadata and its own media time. The time advances with the executor's clock
// while the item is ready, its player's rate is not zero, and playback has
// neither stalled nor reached the end. Notices of the end, of a stall and of a
// failure to play to the end are posted on the default notification centre
// with the item as sender.
//
// A test can script an item without media: with automatic loading off, an
// item waits for scriptReadyToPlay, scriptFailed and the other script calls.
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
  static std::shared_ptr<AVPlayerItem> playerItemWithAsset(AVAssetPtr asset);
  explicit AVPlayerItem(AVAssetPtr asset) : asset_(std::move(asset)) {}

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
  void applyLoadedAsset();

  // Timing, under the lock.
  bool advancingLocked() const;
  CMTime mediaNowLocked() const;
  void reanchorLocked();
  // Reschedules the end and tells the player; outside the lock.
  void timingDidChange();
  void reachEnd(unsigned long long generation);
  void becomeReady(CMTime duration, std::vector<AVAssetTrackPtr> tracks, AVPlayerItemCapabilities capabilities);
  void becomeFailed(std::optional<foundation::NSError> error);

  const AVAssetPtr asset_;
  mutable std::mutex mutex_;
  AVPlayerItemStatus status_ = AVPlayerItemStatus::Unknown;
  std::optional<foundation::NSError> error_;
  CMTime duration_ = kCMTimeIndefinite;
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
};

using AVPlayerItemPtr = std::shared_ptr<AVPlayerItem>;

}  // namespace avfoundation
