#pragma once
// What a PlayerObserver calls back into: in practice the owning Player.
#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerItem.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace media {

class PlayerObserverHandler {
 public:
  virtual ~PlayerObserverHandler() = default;
  // Notifications.
  virtual void handlePlaybackStalledWithNotification(const foundation::NSNotification& notification) = 0;
  virtual void handleAudioRouteChangeWithNotification(const foundation::NSNotification& notification) = 0;
  virtual void handlePlayerItemDidReachEndWithNotification(const foundation::NSNotification& notification) = 0;
  // Observations: each handler reads the current value from the object.
  virtual void rateChanged(avfoundation::AVPlayer& player) = 0;
  virtual void externalPlaybackChanged(avfoundation::AVPlayer& player) = 0;
  virtual void itemStatusChanged(avfoundation::AVPlayerItem& item) = 0;
  virtual void loadedTimeRangesChanged(avfoundation::AVPlayerItem& item) = 0;
  virtual void bufferEmptyChanged(avfoundation::AVPlayerItem& item) = 0;
  virtual void likelyToKeepUpChanged(avfoundation::AVPlayerItem& item) = 0;
  virtual void timedMetadataChanged(avfoundation::AVPlayerItem& item) = 0;
  virtual void timeTick(avfoundation::CMTime time) = 0;
};

}  // namespace media
