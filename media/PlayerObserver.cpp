/*
 * Keeps one set of observations on a player and its current item, and forwards each to the handler
 * through closures that hold only weak pointers, so a callback that comes after the handler,
 * player or item is gone does nothing. setPlayer and setPlayerItem each drop the old observations
 * before adding new ones, and setPlayer then adds the periodic time observer again. In setPlayer,
 * removeTimeObserver and reset, the time-observer token is moved out under the lock and removed
 * from the player that made it only after unlocking. After reset sets reset_,
 * addNotificationObservers returns without registering anything.
 */
#include "media/PlayerObserver.h"

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/dispatch/Queue.h"

namespace media {

using avfoundation::AVPlayer;
using avfoundation::AVPlayerItem;
using avfoundation::AVPlayerItemPtr;
using avfoundation::AVPlayerPtr;
using foundation::NSNotification;
using foundation::NSNotificationCenter;

// Notification registrations go first, because that call takes the lock itself; after that the
// player and item observations go, and the time observer is removed from the player it was added
// to.
PlayerObserver::~PlayerObserver() {
  removeNotificationObservers();
  AVPlayer::TimeObserverToken token;
  AVPlayerPtr owner;
  std::lock_guard<std::mutex> lock(mutex_);
  removePlayerObservationsLocked(token, owner);
  removeItemObservationsLocked();
  if (token && owner) owner->removeTimeObserver(token);
}

void PlayerObserver::setHandler(std::weak_ptr<PlayerObserverHandler> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  _handlers = std::move(handler);
}

std::shared_ptr<PlayerObserverHandler> PlayerObserver::handler() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return _handlers.lock();
}

AVPlayerPtr PlayerObserver::player() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return player_;
}

AVPlayerItemPtr PlayerObserver::playerItem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return playerItem_;
}

// The caller holds mutex_. The time-observer token and its player are handed back rather than
// removed here, so that the caller can call removeTimeObserver on that player.
void PlayerObserver::removePlayerObservationsLocked(AVPlayer::TimeObserverToken& token, AVPlayerPtr& tokenOwner) {
  if (_playerRateChangeObserver) _playerRateChangeObserver->invalidate();
  if (_playerExternalPlaybackActiveChangeObserver) _playerExternalPlaybackActiveChangeObserver->invalidate();
  _playerRateChangeObserver.reset();
  _playerExternalPlaybackActiveChangeObserver.reset();
  token = std::move(_timeObserver);
  tokenOwner = player_;
  // Leaves _timeObserver empty whatever the move left behind, so a later removal finds no token.
  _timeObserver.reset();
}

void PlayerObserver::removeItemObservationsLocked() {
  // Each of the five item observations is invalidated and then released; an empty one is only
  // reset.
  for (auto* observation : {&_playerItemStatusObserver, &_playerLoadedTimeRangesObserver,
                            &_playerPlaybackBufferEmptyObserver, &_playerPlaybackLikelyToKeepUpObserver,
                            &_playerTimedMetadataObserver}) {
    if (*observation) (*observation)->invalidate();
    observation->reset();
  }
}

void PlayerObserver::setPlayer(AVPlayerPtr player) {
  AVPlayer::TimeObserverToken token;
  AVPlayerPtr owner;
  std::shared_ptr<PlayerObserverHandler> current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    removePlayerObservationsLocked(token, owner);
    player_ = player;
    current = _handlers.lock();
  }
  // Removed outside the lock and on the old player, which still owns the token after player_ has
  // moved on.
  if (token && owner) owner->removeTimeObserver(token);
  // With no player or no live handler, the new player is recorded but left unobserved, and no time
  // observer is added.
  if (!player || !current) return;
  std::weak_ptr<PlayerObserverHandler> weakHandler = current;
  std::weak_ptr<AVPlayer> weakPlayer = player;
  // Builds one closure per handler method. If the handler or the player has gone by the time the
  // key changes, the callback does nothing.
  auto forward = [weakHandler, weakPlayer](void (PlayerObserverHandler::*method)(AVPlayer&)) {
    return [weakHandler, weakPlayer, method] {
      auto h = weakHandler.lock();
      auto p = weakPlayer.lock();
      if (h && p) ((*h).*method)(*p);
    };
  };
  // The observations are created without the lock held and are only stored under it afterwards.
  auto rate = player->observe("rate", forward(&PlayerObserverHandler::rateChanged));
  auto external = player->observe("externalPlaybackActive", forward(&PlayerObserverHandler::externalPlaybackChanged));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    _playerRateChangeObserver = std::move(rate);
    _playerExternalPlaybackActiveChangeObserver = std::move(external);
  }
  // addTimeObserver reads player_ again, so the time observer attaches to the player just set.
  addTimeObserver();
}

void PlayerObserver::addTimeObserver() {
  auto current = handler();
  if (!current) return;
  // Any earlier token is removed first, so repeated calls keep a single periodic observer.
  removeTimeObserver();
  AVPlayerPtr player = this->player();
  if (!player) return;
  std::weak_ptr<PlayerObserverHandler> weakHandler = current;
  // _progressUpdateInterval is 250 ms, so this asks for 0.25 s with a timescale of one billion,
  // which is 250,000,000 units.
  auto token = player->addPeriodicTimeObserverForIntervalQueueUsingBlock(
      avfoundation::CMTimeMakeWithSeconds(_progressUpdateInterval / 1000, 1'000'000'000), nullptr,
      [weakHandler](avfoundation::CMTime time) {
        if (auto h = weakHandler.lock()) h->timeTick(time);
      });
  std::lock_guard<std::mutex> lock(mutex_);
  _timeObserver = std::move(token);
}

void PlayerObserver::removeTimeObserver() {
  AVPlayer::TimeObserverToken token;
  AVPlayerPtr player;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    token = std::move(_timeObserver);
    _timeObserver.reset();
    player = player_;
  }
  // Removed after unlocking, on the player that was read together with the token.
  if (token && player) player->removeTimeObserver(token);
}

void PlayerObserver::setPlayerItem(AVPlayerItemPtr item) {
  std::shared_ptr<PlayerObserverHandler> current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old item observations go before playerItem_ changes. A null item or a missing handler
    // leaves the new item unobserved.
    removeItemObservationsLocked();
    playerItem_ = item;
    current = _handlers.lock();
  }
  if (!item || !current) return;
  std::weak_ptr<PlayerObserverHandler> weakHandler = current;
  std::weak_ptr<AVPlayerItem> weakItem = item;
  auto forward = [weakHandler, weakItem](void (PlayerObserverHandler::*method)(AVPlayerItem&)) {
    return [weakHandler, weakItem, method] {
      auto h = weakHandler.lock();
      auto i = weakItem.lock();
      if (h && i) ((*h).*method)(*i);
    };
  };
  // Five item keys are observed. Each callback passes the item itself, so the handler reads the
  // current value.
  auto status = item->observe("status", forward(&PlayerObserverHandler::itemStatusChanged));
  auto ranges = item->observe("loadedTimeRanges", forward(&PlayerObserverHandler::loadedTimeRangesChanged));
  auto empty = item->observe("playbackBufferEmpty", forward(&PlayerObserverHandler::bufferEmptyChanged));
  auto likely = item->observe("playbackLikelyToKeepUp", forward(&PlayerObserverHandler::likelyToKeepUpChanged));
  auto metadata = item->observe("timedMetadata", forward(&PlayerObserverHandler::timedMetadataChanged));
  std::lock_guard<std::mutex> lock(mutex_);
  _playerItemStatusObserver = std::move(status);
  _playerLoadedTimeRangesObserver = std::move(ranges);
  _playerPlaybackBufferEmptyObserver = std::move(empty);
  _playerPlaybackLikelyToKeepUpObserver = std::move(likely);
  _playerTimedMetadataObserver = std::move(metadata);
}

void PlayerObserver::addNotificationObservers() {
  auto current = handler();
  if (!current) return;
  std::weak_ptr<PlayerObserverHandler> weakHandler = current;
  auto forward = [weakHandler](void (PlayerObserverHandler::*method)(const NSNotification&)) {
    return [weakHandler, method](const NSNotification& notification) {
      if (auto h = weakHandler.lock()) ((*h).*method)(notification);
    };
  };
  auto& center = NSNotificationCenter::defaultCenter();
  std::lock_guard<std::mutex> lock(mutex_);
  if (reset_) return;  // the teardown already ran; registering now would outlive it
  // Each registration replaces the previous one of its name.
  center.removeObserver(stalledRegistration_);
  stalledRegistration_ = center.addObserverForName(avfoundation::AVPlayerItemPlaybackStalledNotification, nullptr,
                                                   nullptr,
                                                   forward(&PlayerObserverHandler::handlePlaybackStalledWithNotification));
  center.removeObserver(routeChangeRegistration_);
  routeChangeRegistration_ =
      center.addObserverForName(avfoundation::AVAudioSessionRouteChangeNotification, nullptr, nullptr,
                                forward(&PlayerObserverHandler::handleAudioRouteChangeWithNotification));
  // The end and failed-to-end registrations are tied to the item current at this moment, with null
  // matching every sender. A later item change needs another call to match it. Both registrations
  // go to the same handler method.
  const void* item = player_ ? player_->currentItem().get() : nullptr;
  center.removeObserver(endRegistration_);
  endRegistration_ = center.addObserverForName(avfoundation::AVPlayerItemDidPlayToEndTimeNotification, item, nullptr,
                                               forward(&PlayerObserverHandler::handlePlayerItemDidReachEndWithNotification));
  center.removeObserver(failedToEndRegistration_);
  failedToEndRegistration_ =
      center.addObserverForName(avfoundation::AVPlayerItemFailedToPlayToEndTimeNotification, item, nullptr,
                                forward(&PlayerObserverHandler::handlePlayerItemDidReachEndWithNotification));
}

void PlayerObserver::removeNotificationObservers() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& center = NSNotificationCenter::defaultCenter();
  // All four registrations are removed and their tokens are emptied.
  for (auto* token : {&stalledRegistration_, &routeChangeRegistration_, &endRegistration_, &failedToEndRegistration_}) {
    center.removeObserver(*token);
    token->reset();
  }
}

void PlayerObserver::reset() {
  AVPlayer::TimeObserverToken token;
  AVPlayerPtr owner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    removePlayerObservationsLocked(token, owner);
    player_.reset();
    removeItemObservationsLocked();
    playerItem_.reset();
    // Set under the same lock that addNotificationObservers checks. A registration racing on the
    // global queue therefore either lands before this point and is removed just below, or sees
    // reset_ and stops.
    reset_ = true;
  }
  if (token && owner) owner->removeTimeObserver(token);
  removeNotificationObservers();
}

}  // namespace media
