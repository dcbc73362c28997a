#pragma once
// "TrackPlayerModule": publishes the bundle's current track to the lock-screen
// Now Playing information, enables the remote commands that the bundle offers,
// and sends every remote command and audio interruption back as an event.
// It plays nothing itself.
//
// All shared state (the current track, the artwork texts, the published
// dictionary's read-modify-writes) is touched only on the module's queue: the
// interruption observer runs there and downloaded artwork hops there, so
// overlapping updates cannot lose one another. The placeholder, written once on
// the main queue, is an atomic pointer.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/Track.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/mediaplayer/MPMediaItemArtwork.h"
#include "platform/mediaplayer/MPRemoteCommandCenter.h"
#include "runtime/EventEmitter.h"

namespace uikit {
class UIImage;
}

namespace media {

enum class Capability { play, pause, stop, next, previous, jumpForward, jumpBackward, seek, like, dislike, bookmark };
// The value whose raw text equals `text` exactly, or none.
std::optional<Capability> capabilityFromRawText(const std::string& text);

enum class PlaybackState { none, playing, paused, stopped };
// From the "state" of a playback update: an absent or non-text state is `none`,
// a text that names no state gives no state at all.
std::optional<PlaybackState> playbackStateFromProperties(const foundation::Value& properties);

class RNTrackPlayer : public runtime::EventEmitter {
 public:
  RNTrackPlayer();
  ~RNTrackPlayer() override;

  std::vector<std::string> supportedEvents() override;
  foundation::Value constantsToExport() override;
  void invalidate() override;

  // Exported methods (each resolves null).
  void updateOptions(const foundation::Value& options, const runtime::Promise& promise);
  void setNowPlaying(const foundation::Value& trackDict, const runtime::Promise& promise);
  void updatePlayback(const foundation::Value& properties, const runtime::Promise& promise);
  void reset(const runtime::Promise& promise);

  // The default notification centre's entry for AVAudioSessionInterruptionNotification.
  void handleInterruptionWithNotification(const foundation::NSNotification& notification);

  // State, read on the module queue.
  bool hasInitialized() const { return hasInitialized_; }
  const std::optional<Track>& currentTrack() const { return currentTrack_; }
  const std::optional<std::string>& previousArtworkUrl() const { return previousArtworkUrl_; }
  const std::optional<MediaURL>& artworkUrl() const { return artworkUrl_; }
  std::shared_ptr<mediaplayer::MPMediaItemArtwork> placeHolderImageArtwork() const { return placeholder_.load(); }

  // Whether the shared application receives remote-control events (asked for
  // after each setNowPlaying, given up at reset).
  static bool isReceivingRemoteControlEvents();

  // How long an artwork download may go without progress, and the most bytes it may take.
  static constexpr double kArtworkTimeoutSeconds = 20.0;
  static constexpr std::int64_t kArtworkMaximumBytes = 20 * 1024 * 1024;
  // Artwork is decoded to at most this many pixels a side (the lock screen shows it
  // far smaller), so a large cover does not keep its full-size pixels while published.
  static constexpr std::size_t kArtworkMaxPixelSide = 2048;

 private:
  std::weak_ptr<RNTrackPlayer> weakSelf();
  void installHandlers();
  void removeHandlers();
  void publish(const foundation::Value& properties, std::optional<PlaybackState> state);
  void loadArtwork(const std::string& urlText);
  void artworkDidLoad(const std::shared_ptr<uikit::UIImage>& image, const std::string& urlText);
  void artworkDidFail(const std::string& urlText);
  void applyImage(const std::shared_ptr<uikit::UIImage>& image, const std::string& urlText);
  void setPublishedPlaybackRate(double rate);
  void clearNowPlaying();

  bool hasInitialized_ = false;
  std::optional<Track> currentTrack_;
  std::optional<std::string> previousArtworkUrl_;
  std::optional<MediaURL> artworkUrl_;
  std::atomic<std::shared_ptr<mediaplayer::MPMediaItemArtwork>> placeholder_;
  // The artwork text whose load failed last, not tried again until the text changes.
  std::optional<std::string> failedArtworkUrl_;
  // The artwork text whose download is in flight, not started a second time meanwhile.
  std::optional<std::string> loadingArtworkUrl_;

  foundation::NSNotificationCenter::ObserverToken interruptionObserver_;
  std::vector<std::pair<std::shared_ptr<mediaplayer::MPRemoteCommand>, mediaplayer::MPRemoteCommand::Target>> targets_;
};

}  // namespace media
