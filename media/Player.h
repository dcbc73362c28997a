#pragma once
// One identified player of the "Playback" module: an AVPlayer with its audio
// session set-up, sources with request headers, play, pause, volume, seek, a
// timed volume fade and disposal. Its observer's callbacks become
// "playerEvent" events. Its fields are reached from the module queue, the main
// queue and the observer's callbacks, so they are kept behind one lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/PlayerObserver.h"
#include "media/PlayerObserverHandler.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/dispatch/Timer.h"
#include "runtime/EventEmitter.h"

namespace media {

class Player : public PlayerObserverHandler, public std::enable_shared_from_this<Player> {
 public:
  // Sent for a failed item that carries no error object.
  static constexpr long long kUnknownErrorCode = -11800;
  static constexpr const char* kUnknownErrorMessage = "The item failed without an error.";

  static std::shared_ptr<Player> create(const std::string& playerId, std::weak_ptr<runtime::EventEmitter> module);
  Player(const std::string& playerId, std::weak_ptr<runtime::EventEmitter> module);
  ~Player() override;

  void setSource(const foundation::Value& source);
  void play();
  void pause();
  void setVolume(double volume);
  void setLoop(bool loop);
  bool seek(const foundation::Value& seek);
  void fadeVolume(double target, double duration);
  void dispose();
  // Another player took the identifier: no event of this one is sent any more, its
  // fade stops now, and the rest of the teardown follows as for dispose.
  void disposeReplaced();

  void sendPlayerEvent(const std::string& type, const foundation::Value& payload = foundation::Value::object());
  void setEventEmitter(std::weak_ptr<runtime::EventEmitter> module);

  // Reads for the module, the video view and tests.
  const std::string& playerId() const { return playerId_; }
  avfoundation::AVPlayerPtr player() const;
  std::optional<double> volume() const;
  bool paused() const;
  bool disposed() const { return disposed_; }
  bool loop() const;
  bool isFading() const;
  bool hasFadeTimer() const;
  std::shared_ptr<PlayerObserver> playerObserver() const { return playerObserver_; }

  // PlayerObserverHandler.
  void handlePlaybackStalledWithNotification(const foundation::NSNotification& notification) override;
  void handleAudioRouteChangeWithNotification(const foundation::NSNotification& notification) override;
  void handlePlayerItemDidReachEndWithNotification(const foundation::NSNotification& notification) override;
  void rateChanged(avfoundation::AVPlayer& player) override;
  void externalPlaybackChanged(avfoundation::AVPlayer& player) override;
  void itemStatusChanged(avfoundation::AVPlayerItem& item) override;
  void loadedTimeRangesChanged(avfoundation::AVPlayerItem& item) override;
  void bufferEmptyChanged(avfoundation::AVPlayerItem& item) override;
  void likelyToKeepUpChanged(avfoundation::AVPlayerItem& item) override;
  void timedMetadataChanged(avfoundation::AVPlayerItem& item) override;
  void timeTick(avfoundation::CMTime time) override;

 private:
  static void configureAudioSession();
  void applySource(const foundation::Value& source, unsigned long long generation);
  void teardown();
  void cancelVolumeFade(bool restore);
  void stepVolumeFade();
  bool ownsItem(const void* item) const;

  mutable std::recursive_mutex mutex_;
  avfoundation::AVPlayerPtr player_;
  const std::string playerId_;
  std::weak_ptr<runtime::EventEmitter> eventEmitter_;
  std::optional<double> volume_;
  bool paused_ = false;
  std::atomic<bool> disposed_{false};
  std::atomic<bool> replaced_{false};
  bool loop_ = false;
  std::shared_ptr<PlayerObserver> playerObserver_;
  dispatch::TimerPtr volumeFadeTimer_;
  std::optional<double> volumeFadeStart_;  // monotonic seconds
  float volumeFadeDuration_ = 3.0f;
  float volumeFadeTarget_ = 1.0f;
  float volumeFadeInitialVolume_ = 0;
  // A fade's timer is made only while its generation is current.
  unsigned long long fadeGeneration_ = 0;
  // Only the body of the latest setSource call applies.
  unsigned long long sourceGeneration_ = 0;
};

using PlayerPtr = std::shared_ptr<Player>;

}  // namespace media
