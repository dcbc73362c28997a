#pragma once
// Watches one AVPlayer and its current item (key-value observations, a
// periodic time observer, notifications) and calls its handler for each.
// Its fields change on the main queue; the notification registration runs on a
// global queue, so they are kept behind a lock, never held while calling out.
#include <memory>
#include <mutex>

#include "media/PlayerObserverHandler.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace media {

class PlayerObserver : public std::enable_shared_from_this<PlayerObserver> {
 public:
  PlayerObserver() = default;
  ~PlayerObserver();

  void setHandler(std::weak_ptr<PlayerObserverHandler> handler);
  avfoundation::AVPlayerPtr player() const;
  avfoundation::AVPlayerItemPtr playerItem() const;
  // Removes the player observations and the time observer, then observes a new AVPlayer.
  void setPlayer(avfoundation::AVPlayerPtr player);
  // Removes the item observations, then observes a new item.
  void setPlayerItem(avfoundation::AVPlayerItemPtr item);
  void addTimeObserver();
  void removeTimeObserver();
  // Stall, route-change and end-of-item registrations, renewed after each load.
  void addNotificationObservers();
  void removeNotificationObservers();
  // Removes everything and forgets player and item; later registrations are refused.
  void reset();

  double progressUpdateInterval() const { return _progressUpdateInterval; }

 private:
  std::shared_ptr<PlayerObserverHandler> handler() const;
  void removePlayerObservationsLocked(avfoundation::AVPlayer::TimeObserverToken& token,
                                      avfoundation::AVPlayerPtr& tokenOwner);
  void removeItemObservationsLocked();

  mutable std::mutex mutex_;
  std::weak_ptr<PlayerObserverHandler> _handlers;
  avfoundation::AVPlayerPtr player_;
  avfoundation::AVPlayerItemPtr playerItem_;
  const double _progressUpdateInterval = 250;  // milliseconds
  avfoundation::AVPlayer::TimeObserverToken _timeObserver;
  avfoundation::NSKeyValueObservationPtr _playerRateChangeObserver;
  avfoundation::NSKeyValueObservationPtr _playerExternalPlaybackActiveChangeObserver;
  avfoundation::NSKeyValueObservationPtr _playerItemStatusObserver;
  avfoundation::NSKeyValueObservationPtr _playerLoadedTimeRangesObserver;
  avfoundation::NSKeyValueObservationPtr _playerPlaybackBufferEmptyObserver;
  avfoundation::NSKeyValueObservationPtr _playerPlaybackLikelyToKeepUpObserver;
  avfoundation::NSKeyValueObservationPtr _playerTimedMetadataObserver;
  foundation::NSNotificationCenter::ObserverToken stalledRegistration_;
  foundation::NSNotificationCenter::ObserverToken routeChangeRegistration_;
  foundation::NSNotificationCenter::ObserverToken endRegistration_;
  foundation::NSNotificationCenter::ObserverToken failedToEndRegistration_;
  bool reset_ = false;
};

}  // namespace media
