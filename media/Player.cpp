/*
 * Drives one platform player for one identifier and reports on it to the bundle as "playerEvent"
 * bodies. Calls from the module change state under a recursive mutex, so a locked method may call
 * another. setSource and dispose go through the global queue to the main queue, and generation
 * counters make the late bodies of superseded calls do nothing. Observer callbacks (rate, status,
 * buffering, notifications) become events through a weak emitter, and are dropped once the player
 * is disposed or replaced. Volume fades step on a main-queue timer and end by restoring or
 * recording the volume.
 */
#include "media/Player.h"

#include <algorithm>
#include <cmath>

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/NSLog.h"

namespace media {

using avfoundation::AVAudioSession;
using avfoundation::AVPlayerItem;
using avfoundation::AVPlayerItemStatus;
using avfoundation::CMTime;
using foundation::Value;

namespace {
// A fade recomputes the volume every 0.1 s, so it lands on its target at the first tick after its
// duration has passed and finishes one tick later.
constexpr double kFadeTickSeconds = 0.1;

// Seconds of a media time for an event body; a time without a finite value
// (a live stream's duration) is sent as null rather than as a number it is not.
Value secondsValue(CMTime time) {
  double seconds = avfoundation::CMTimeGetSeconds(time);
  return std::isfinite(seconds) ? Value(seconds) : Value(nullptr);
}

double monotonicSeconds() { return std::chrono::duration<double>(dispatch::Clock::monotonic()).count(); }

// The two deferred hops: work on the global queue, whose result is delivered
// to a continuation on the main queue after a zero delay.
void deferThroughGlobalQueue(std::function<void()> continuation) {
  dispatch::Queue::global()->async([continuation = std::move(continuation)]() mutable {
    dispatch::Queue::main()->asyncAfter(dispatch::Duration(0), std::move(continuation));
  });
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

std::shared_ptr<Player> Player::create(const std::string& playerId, std::weak_ptr<runtime::EventEmitter> module) {
  auto player = std::make_shared<Player>(playerId, std::move(module));
  // The handler is set here rather than in the constructor, because a shared_ptr to the player
  // exists only after make_shared returns.
  player->playerObserver_->setHandler(player);
  return player;
}

Player::Player(const std::string& playerId, std::weak_ptr<runtime::EventEmitter> module)
    : player_(avfoundation::AVPlayer::player()),
      playerId_(playerId),
      eventEmitter_(std::move(module)),
      playerObserver_(std::make_shared<PlayerObserver>()) {
  player_->setAllowsExternalPlayback(true);
  // With no action at item end, the player neither advances nor pauses by itself when the item
  // finishes.
  player_->setActionAtItemEnd(avfoundation::AVPlayerActionAtItemEnd::None);
  configureAudioSession();
}

Player::~Player() {
  // Stops a fade timer still held here, so that it fires no more ticks.
  if (volumeFadeTimer_) volumeFadeTimer_->invalidate();
}

void Player::configureAudioSession() {
  auto& session = AVAudioSession::sharedInstance();
  // Failures leave the session as it was; playback goes on regardless.
  session.setCategoryModeRouteSharingPolicyOptions(avfoundation::AVAudioSessionCategoryPlayback,
                                                   avfoundation::AVAudioSessionModeDefault,
                                                   avfoundation::AVAudioSessionRouteSharingPolicy::LongFormAudio, 0);
  session.setActiveWithOptions(true, 0);
}

avfoundation::AVPlayerPtr Player::player() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return player_;
}
std::optional<double> Player::volume() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return volume_;
}
bool Player::paused() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return paused_;
}
bool Player::loop() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return loop_;
}
bool Player::isFading() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return volumeFadeStart_.has_value();
}
bool Player::hasFadeTimer() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return volumeFadeTimer_ != nullptr;
}

void Player::setEventEmitter(std::weak_ptr<runtime::EventEmitter> module) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  eventEmitter_ = std::move(module);
}

void Player::setSource(const Value& source) {
  unsigned long long generation;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Each call takes a new generation under the lock; only the body carrying the latest
    // generation is applied.
    generation = ++sourceGeneration_;
  }
  std::weak_ptr<Player> weak = weak_from_this();
  deferThroughGlobalQueue([weak, source, generation] {
    // A player released before the hops finish is not revived; the body is dropped.
    if (auto self = weak.lock()) self->applySource(source, generation);
  });
}

void Player::applySource(const Value& source, unsigned long long generation) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The hops do not keep the calls' order: a body that a later call superseded does nothing.
  if (generation != sourceGeneration_ || disposed_) return;
  // A body without a string "url" changes nothing: the item plays on, still observed.
  if (!source.is_object() || !source.contains("url") || !source["url"].is_string()) return;
  // A new source ends any fade without restoring the volume, and the observer lets go of the old
  // player and item before the new ones are attached.
  cancelVolumeFade(false);
  playerObserver_->setPlayer(nullptr);
  playerObserver_->setPlayerItem(nullptr);
  if (!player_) return;

  Value headers = Value::object();
  if (source.is_object() && source.contains("headers") && source["headers"].is_object()) {
    const Value& given = source["headers"];
    // Headers pass only when every value is a string; a single non-string value drops them all.
    bool allStrings = std::all_of(given.begin(), given.end(), [](const Value& v) { return v.is_string(); });
    if (allStrings) headers = given;
  }
  std::string text = source["url"].get<std::string>();

  avfoundation::AVURLAssetPtr asset;
  if (startsWith(text, "http://") || startsWith(text, "https://")) {
    auto url = foundation::NSURL::URLWithString(text);
    if (!url) {
      // The old item stays, unobserved, as for a missing "url"; the bundle hears why.
      foundation::NSLog("[Playback] The source address of player " + playerId_ + " is not a valid URL.");
      sendPlayerEvent("ON_ERROR", {{"errorCode", -1000}, {"errorMessage", "The source URL is not valid."}});
      return;
    }
    // The headers go to the asset as its HTTP header fields, and are an empty dictionary when none
    // passed.
    asset = avfoundation::AVURLAsset::URLAssetWithURLOptions(
        *url, Value{{avfoundation::AVURLAssetHTTPHeaderFieldsKey, headers}});
  } else {
    asset = avfoundation::AVURLAsset::URLAssetWithURLOptions(foundation::NSURL::fileURLWithPath(text));
  }
  auto item = AVPlayerItem::playerItemWithAsset(asset);

  auto& session = AVAudioSession::sharedInstance();
  // The playback category and an active session are set again before the new item starts.
  session.setCategory(avfoundation::AVAudioSessionCategoryPlayback);
  session.setActiveWithOptions(true, 0);

  playerObserver_->setPlayerItem(item);
  player_->replaceCurrentItemWithPlayerItem(item);
  playerObserver_->setPlayer(player_);
  player_->setActionAtItemEnd(avfoundation::AVPlayerActionAtItemEnd::None);
  player_->setAllowsExternalPlayback(true);

  // Only a boolean true autoplays; any other value leaves the new item paused.
  if (source.contains("autoplay") && source["autoplay"].is_boolean() && source["autoplay"].get<bool>()) {
    paused_ = false;
    player_->play();
  } else {
    paused_ = true;
    player_->pause();
  }
  if (source.contains("volume") && source["volume"].is_number()) {
    // The given volume also becomes the one that a cancelled fade restores.
    volume_ = source["volume"].get<double>();
    player_->setVolume(static_cast<float>(*volume_));
  }
}

void Player::play() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // paused_ follows the request even when the platform player is already torn down.
  paused_ = false;
  if (!player_) return;
  configureAudioSession();
  player_->play();
}

void Player::pause() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  paused_ = true;
  if (player_) player_->pause();
}

void Player::setVolume(double volume) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  cancelVolumeFade(false);
  volume_ = volume;
  if (player_) player_->setVolume(static_cast<float>(volume));
}

void Player::setLoop(bool loop) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  loop_ = loop;
}

bool Player::seek(const Value& seek) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto item = player_ ? player_->currentItem() : nullptr;
  if (!item) return false;
  if (!seek.is_object() || !seek.contains("time") || !seek.contains("tolerance") || !seek["time"].is_number() ||
      !seek["tolerance"].is_number())
    return false;
  double seconds = seek["time"].get<double>();
  double toleranceSeconds = seek["tolerance"].get<double>();
  if (item->status() != AVPlayerItemStatus::ReadyToPlay) return false;
  // Timescale 1000 keeps millisecond precision: 12.5 s becomes 12500/1000.
  CMTime target = avfoundation::CMTimeMakeWithSeconds(seconds, 1000);
  if (!target.isNumeric()) return false;  // not finite, or beyond any media time
  // A negative or unusable tolerance counts as none; one beyond any media time as unlimited.
  if (!(toleranceSeconds > 0)) toleranceSeconds = 0;
  CMTime tolerance = avfoundation::CMTimeMakeWithSeconds(toleranceSeconds, 1000);
  if (!tolerance.isNumeric()) tolerance = avfoundation::kCMTimePositiveInfinity;
  // A seek to exactly the current time is refused and sends no event.
  if (avfoundation::CMTimeCompare(target, item->currentTime()) == 0) return false;
  // A running fade ends, and the last set volume is restored before seeking.
  cancelVolumeFade(true);
  if (!player_) return true;
  std::weak_ptr<Player> weak = weak_from_this();
  std::weak_ptr<AVPlayerItem> seekedItem = item;
  player_->seekToTimeToleranceBeforeToleranceAfterCompletionHandler(
      target, tolerance, tolerance, [weak, seekedItem, target](bool) {
        auto self = weak.lock();
        if (!self) return;
        auto current = seekedItem.lock();
        self->sendPlayerEvent("ON_SEEK", {{"currentTime", current ? secondsValue(current->currentTime()) : Value(0)},
                                          {"seekTime", secondsValue(target)}});
      });
  return true;
}

void Player::fadeVolume(double target, double duration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  float fadeDuration = static_cast<float>(duration);
  // NaN fails the > 0 test, and a duration too large for a float turns infinite and is refused, as
  // is a non-finite target.
  if (!(fadeDuration > 0) || !std::isfinite(fadeDuration) || !std::isfinite(target)) return;
  if (!player_) return;
  // A running fade is stopped and the last set volume is restored, so the new fade starts from
  // there.
  if (volumeFadeTimer_)
    cancelVolumeFade(true);
  else if (volumeFadeStart_)
    cancelVolumeFade(false);  // started, its timer not made yet: it must never make one
  volumeFadeStart_ = monotonicSeconds();
  // The target is clamped into 0 to 1, so 1.5 fades to 1.
  volumeFadeTarget_ = static_cast<float>(std::clamp(target, 0.0, 1.0));
  volumeFadeDuration_ = fadeDuration;
  // The start volume is read from the player after any restore above.
  volumeFadeInitialVolume_ = player_->volume();
  unsigned long long generation = ++fadeGeneration_;
  auto self = shared_from_this();
  dispatch::Queue::main()->async([self, generation] {
    std::lock_guard<std::recursive_mutex> lock(self->mutex_);
    // A later fade or a cancel bumped the generation in the meantime, so this block must not make
    // a timer.
    if (generation != self->fadeGeneration_ || !self->volumeFadeStart_) return;
    // The timer holds the player until it is invalidated.
    self->volumeFadeTimer_ = dispatch::Timer::schedule(
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(kFadeTickSeconds)), true,
        [self](dispatch::Timer&) { self->stepVolumeFade(); }, dispatch::Queue::main());
  });
}

void Player::stepVolumeFade() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!player_ || !volumeFadeStart_) return;
  // t is the elapsed fraction of the duration: 1 s into a 2 s fade gives 0.5.
  auto t = static_cast<float>((monotonicSeconds() - *volumeFadeStart_) / static_cast<double>(volumeFadeDuration_));
  float v = player_->volume();
  float target = volumeFadeTarget_;
  if (t >= 1.0f && v != target) {
    // Time is up: the fade lands on its target whatever the curve reached.
    player_->setVolume(target);
  } else if (v < target) {
    // A rising fade follows t² × target, capped at the target: target 0.8 at t 0.5 gives 0.2.
    player_->setVolume(std::min(target, t * t * target));
  } else if (v > target) {
    // A falling fade follows the start volume minus t², floored at the target: from 1 toward 0.2
    // at t 0.5 gives 0.75.
    player_->setVolume(std::max(target, volumeFadeInitialVolume_ - t * t));
  } else {
    // Once the volume sits on the target, that target becomes the recorded volume and the fade
    // ends, so its restore keeps the volume there.
    volume_ = static_cast<double>(target);
    cancelVolumeFade(true);
  }
}

void Player::cancelVolumeFade(bool restore) {
  // The lock is recursive because callers already hold it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  volumeFadeStart_.reset();
  if (volumeFadeTimer_) volumeFadeTimer_->invalidate();
  volumeFadeTimer_.reset();
  volumeFadeInitialVolume_ = 0;
  // The bump makes any timer-creating block still queued by fadeVolume return unused.
  ++fadeGeneration_;
  // The restore applies only when a volume was ever set; otherwise the player keeps its current
  // level.
  if (restore && volume_ && player_) player_->setVolume(static_cast<float>(*volume_));
}

void Player::dispose() {
  // Held strongly: the teardown must run even when nothing else keeps the player.
  auto self = shared_from_this();
  deferThroughGlobalQueue([self] { self->teardown(); });
}

void Player::disposeReplaced() {
  // Set before anything else so that events stop at once, while the teardown itself waits for the
  // two hops.
  replaced_ = true;
  cancelVolumeFade(false);
  dispose();
}

void Player::teardown() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A second teardown, such as a dispose after a replacement, does nothing.
  if (disposed_) return;
  disposed_ = true;
  // The bump drops any setSource body still in flight.
  ++sourceGeneration_;
  cancelVolumeFade(false);
  if (player_) {
    player_->pause();
    player_->replaceCurrentItemWithPlayerItem(nullptr);
    player_.reset();
  }
  playerObserver_->removeNotificationObservers();
  playerObserver_->reset();
  paused_ = false;
  loop_ = false;
}

void Player::sendPlayerEvent(const std::string& type, const Value& payload) {
  if (disposed_ || replaced_) return;
  std::shared_ptr<runtime::EventEmitter> emitter;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    emitter = eventEmitter_.lock();
  }
  if (!emitter) return;
  Value body{{"playerId", playerId_}, {"eventType", type}};
  if (payload.is_object())
    for (auto& [key, value] : payload.items()) body[key] = value;
  emitter->sendEventWithName("playerEvent", body);
}

bool Player::ownsItem(const void* item) const {
  auto current = playerObserver_->playerItem();
  // Compares by address with the item currently observed; a null object never matches.
  return item && current && current.get() == item;
}

void Player::handlePlaybackStalledWithNotification(const foundation::NSNotification& notification) {
  // The registration hears every item in the process; only this player's own counts.
  if (ownsItem(notification.object)) sendPlayerEvent("ON_STALLED");
}

void Player::handleAudioRouteChangeWithNotification(const foundation::NSNotification& notification) {
  auto it = notification.userInfo.find(avfoundation::AVAudioSessionRouteChangeReasonKey);
  if (it == notification.userInfo.end()) return;
  // The reason must be a non-negative integer; a negative or non-integer value is ignored, as is a
  // missing key.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<long long>() >= 0)) return;
  auto reason = it->get<unsigned long long>();
  // Route changes belong to the whole session, so this handler checks no item.
  if (reason == avfoundation::AVAudioSessionRouteChangeReasonOldDeviceUnavailable ||
      reason == avfoundation::AVAudioSessionRouteChangeReasonOverride)
    sendPlayerEvent("ON_BECOME_NOISY");
}

void Player::handlePlayerItemDidReachEndWithNotification(const foundation::NSNotification& notification) {
  if (!ownsItem(notification.object)) return;
  // Only a notification carrying an error under the failed-to-play-to-end key sends anything;
  // without one, this handler stays silent.
  auto it = notification.userInfo.find(avfoundation::AVPlayerItemFailedToPlayToEndTimeErrorKey);
  if (it == notification.userInfo.end()) return;
  auto error = avfoundation::NSErrorFromValue(*it);
  if (!error) return;
  sendPlayerEvent("ON_ERROR", {{"errorCode", error->code}, {"errorMessage", error->localizedDescription()}});
}

void Player::rateChanged(avfoundation::AVPlayer& player) {
  float rate = player.rate();
  // Only rates of exactly 1 and exactly 0 are reported; a rate such as 2 sends nothing.
  if (rate == 1.0f)
    sendPlayerEvent("ON_PLAY");
  else if (rate == 0.0f)
    sendPlayerEvent("ON_PAUSE");
}

void Player::externalPlaybackChanged(avfoundation::AVPlayer& player) {
  sendPlayerEvent("ON_EXTERNAL_PLAYER", {{"connected", player.isExternalPlaybackActive()}});
}

void Player::itemStatusChanged(AVPlayerItem& item) {
  auto status = item.status();
  if (status == AVPlayerItemStatus::ReadyToPlay) {
    double width = 0, height = 0;
    // The first track with visual media gives the size; audio-only items report 0 × 0.
    for (auto& track : item.tracks()) {
      if (!track.assetTrack || !track.assetTrack->hasMediaCharacteristic(avfoundation::AVMediaCharacteristicVisual))
        continue;
      width = track.assetTrack->naturalSize().width;
      height = track.assetTrack->naturalSize().height;
      break;
    }
    auto avPlayer = player();
    auto caps = item.capabilities();
    // The asset's duration is preferred whenever the item has an asset.
    Value payload{{"duration", secondsValue(item.asset() ? item.asset()->duration() : item.duration())},
                  {"currentTime", secondsValue(item.currentTime())},
                  {"canPlayReverse", caps.canPlayReverse},
                  {"canPlayFastForward", caps.canPlayFastForward},
                  {"canPlaySlowForward", caps.canPlaySlowForward},
                  {"canPlaySlowReverse", caps.canPlaySlowReverse},
                  {"canStepBackward", caps.canStepBackward},
                  {"externalPlayback", avPlayer ? avPlayer->isExternalPlaybackActive() : false},
                  {"videoWidth", width},
                  {"videoHeight", height}};
    auto observer = playerObserver_;
    // Notification observers are added from the global queue each time an item becomes ready.
    dispatch::Queue::global()->async([observer] { observer->addNotificationObservers(); });
    sendPlayerEvent("ON_LOAD", payload);
  } else if (status == AVPlayerItemStatus::Failed) {
    auto error = item.error();
    if (error)
      sendPlayerEvent("ON_ERROR", {{"errorCode", error->code}, {"errorMessage", error->localizedDescription()}});
    else
      sendPlayerEvent("ON_ERROR", {{"errorCode", kUnknownErrorCode}, {"errorMessage", kUnknownErrorMessage}});
  }
}

void Player::loadedTimeRangesChanged(AVPlayerItem& item) {
  auto ranges = item.loadedTimeRanges();
  if (ranges.empty()) return;
  // Progress is the end of the first loaded range in seconds: a range from 0 to 30 s reports 30.
  sendPlayerEvent("ON_BUFFERING", {{"progress", secondsValue(ranges.front().end())}});
}

void Player::bufferEmptyChanged(AVPlayerItem&) { sendPlayerEvent("ON_BUFFERING"); }
void Player::likelyToKeepUpChanged(AVPlayerItem&) { sendPlayerEvent("ON_BUFFERING"); }
void Player::timedMetadataChanged(AVPlayerItem&) { sendPlayerEvent("ON_TIMED_METADATA"); }

void Player::timeTick(CMTime time) {
  auto avPlayer = player();
  auto item = avPlayer ? avPlayer->currentItem() : nullptr;
  // Duration is 0 when there is no current item.
  sendPlayerEvent("ON_PROGRESS", {{"currentTime", secondsValue(time)},
                                  {"duration", item ? secondsValue(item->duration()) : Value(0)}});
}

}  // namespace media
