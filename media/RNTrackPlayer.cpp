/*
 * A native module that publishes now-playing information and turns remote commands and
 * audio-session interruptions into JS events. updateOptions enables remote commands on the main
 * queue and stores a placeholder artwork once. setNowPlaying installs the handlers on its first
 * call and stores the track, then updatePlayback merges properties into it and publish writes the
 * info dictionary. Artwork is read from a file or fetched over http/https, and it is applied only
 * while its URL text is still the latest published one. The previous, failed and loading URL texts
 * coordinate these loads across publishes.
 */
#include "media/RNTrackPlayer.h"

#include <algorithm>
#include <cstdio>

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"
#include "platform/uikit/UIImage.h"
#include "runtime/Conversions.h"
#include "runtime/ModuleRegistry.h"

namespace media {
namespace {

using foundation::Value;
using mediaplayer::MPMediaItemArtwork;
using mediaplayer::MPNowPlayingInfo;
using mediaplayer::MPNowPlayingInfoCenter;
using mediaplayer::MPRemoteCommandCenter;
using mediaplayer::MPRemoteCommandEvent;
using mediaplayer::MPRemoteCommandHandlerStatus;

// Used for both skip commands when the options carry no numeric jumpInterval.
constexpr double kDefaultJumpInterval = 15;

// Written only by tasks on the main queue and read by isReceivingRemoteControlEvents. Being
// atomic, it can be read from any thread without a data race.
std::atomic<bool> gReceivingRemoteControlEvents{false};

// The shared application's request for remote-control events. The UIApplication
// stand-in has no reception of its own, so the request is kept here.
void setReceivingRemoteControlEvents(bool receiving) { gReceivingRemoteControlEvents = receiving; }

// Decodes a thumbnail capped at kArtworkMaxPixelSide on both bounds. A null or bitmap-less result
// is rejected later by hasBitmap, so undecodable bytes end as a failure.
std::shared_ptr<uikit::UIImage> imageFromData(const foundation::NSData& data) {
  uikit::UIImageThumbnailOptions options;
  options.size.fitSide = RNTrackPlayer::kArtworkMaxPixelSide;
  options.size.maxSide = RNTrackPlayer::kArtworkMaxPixelSide;
  return uikit::UIImage::thumbnailWithData(data, options);
}

// Returns a zero size for a null image, so artworkForImage never dereferences null.
coregraphics::CGSize imageSize(const std::shared_ptr<uikit::UIImage>& image) {
  return image ? image->size() : coregraphics::CGSize{};
}

// True only when the image exists and has a backing CGImage.
bool hasBitmap(const std::shared_ptr<uikit::UIImage>& image) { return image && image->CGImage(); }

struct CapabilityName {
  Capability value;
  const char* raw;
};
// Maps raw capability texts to the enum. The texts match the CAPABILITY_* values in
// constantsToExport. "NOOP" has no entry, so those constants map to nothing.
constexpr CapabilityName kCapabilities[] = {
    {Capability::play, "play"},         {Capability::pause, "pause"},
    {Capability::stop, "stop"},         {Capability::next, "next"},
    {Capability::previous, "previous"}, {Capability::jumpForward, "jumpForward"},
    {Capability::jumpBackward, "jumpBackward"}, {Capability::seek, "seek"},
    {Capability::like, "like"},         {Capability::dislike, "dislike"},
    {Capability::bookmark, "bookmark"},
};

// Baseline dictionary used whenever nothing is published, so later merges start from known keys.
// It has no playback-rate key; publish and setPublishedPlaybackRate add one.
MPNowPlayingInfo startingInfo() {
  return MPNowPlayingInfo{
      {mediaplayer::MPMediaItemPropertyTitle, std::string()},
      {mediaplayer::MPMediaItemPropertyArtist, std::string()},
      {mediaplayer::MPMediaItemPropertyAlbumTitle, std::string()},
      {mediaplayer::MPMediaItemPropertyPlaybackDuration, 0.0},
      {mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime, 0.0},
  };
}

// The published information, or none when nothing (or an empty dictionary) is published.
std::optional<MPNowPlayingInfo> publishedInfo() {
  auto info = MPNowPlayingInfoCenter::defaultCenter().nowPlayingInfo();
  if (info && info->empty()) return std::nullopt;
  return info;
}

// True only when the key exists, holds the artwork alternative of the variant, and that pointer is
// non-null.
bool holdsArtwork(const MPNowPlayingInfo& info) {
  auto it = info.find(mediaplayer::MPMediaItemPropertyArtwork);
  if (it == info.end()) return false;
  auto* artwork = std::get_if<std::shared_ptr<MPMediaItemArtwork>>(&it->second);
  return artwork && *artwork;
}

// Accepts unsigned or non-negative signed integers, so 1 gives 1. A negative number such as -1, a
// non-integer, a missing key or a non-object dictionary gives nullopt.
std::optional<unsigned long long> unsignedNumber(const Value& dictionary, const char* key) {
  if (!dictionary.is_object()) return std::nullopt;
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<unsigned long long>();
  if (it->is_number_integer() && it->get<long long>() >= 0) return static_cast<unsigned long long>(it->get<long long>());
  return std::nullopt;
}

// Booleans are taken as they are, and any nonzero number counts as true (0.5 gives true, 0 gives
// false). Strings, other types and missing keys give false.
bool isTrue(const Value& dictionary, const char* key) {
  if (!dictionary.is_object()) return false;
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

// The artwork reports the image's size, and its handler ignores the requested size and always
// returns the same captured image. The capture keeps the image alive as long as the artwork.
std::shared_ptr<MPMediaItemArtwork> artworkForImage(const std::shared_ptr<uikit::UIImage>& image) {
  return std::make_shared<MPMediaItemArtwork>(imageSize(image), [image](coregraphics::CGSize) { return image; });
}

// Reads options[key] as an object with an optional boolean isActive and string title. When that
// entry is missing or malformed, the command is disabled and shows defaultTitle. The long and
// short titles are always the same.
void feedbackCommand(const std::shared_ptr<mediaplayer::MPFeedbackCommand>& command, const Value& options,
                     const char* key, const char* defaultTitle) {
  const Value* entry = nullptr;
  if (auto it = options.find(key); it != options.end() && it->is_object()) entry = &*it;
  bool active = false;
  std::string title = defaultTitle;
  if (entry) {
    if (auto it = entry->find("isActive"); it != entry->end() && it->is_boolean()) active = it->get<bool>();
    if (auto it = entry->find("title"); it != entry->end() && it->is_string()) title = it->get<std::string>();
  }
  command->setEnabled(active);
  command->setLocalizedTitle(title);
  command->setLocalizedShortTitle(title);
}

}  // namespace

// Linear scan of kCapabilities, so "seek" gives Capability::seek, while "NOOP" or any unknown text
// gives nullopt.
std::optional<Capability> capabilityFromRawText(const std::string& text) {
  for (auto& capability : kCapabilities)
    if (text == capability.raw) return capability.value;
  return std::nullopt;
}

// A missing state, a non-string state or non-object properties count as none. Only an unrecognised
// string such as "buffering" gives nullopt, and publish then sets the rate to 1.0.
std::optional<PlaybackState> playbackStateFromProperties(const Value& properties) {
  if (!properties.is_object()) return PlaybackState::none;
  auto it = properties.find("state");
  if (it == properties.end() || !it->is_string()) return PlaybackState::none;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "none") return PlaybackState::none;
  if (text == "playing") return PlaybackState::playing;
  if (text == "paused") return PlaybackState::paused;
  if (text == "stopped") return PlaybackState::stopped;
  return std::nullopt;
}

// Each exported method forwards only its first JS argument.
RNTrackPlayer::RNTrackPlayer() {
  exportPromiseMethod("updateOptions", [this](const Value& args, const runtime::Promise& promise) {
    updateOptions(runtime::argument(args, 0), promise);
  });
  exportPromiseMethod("setNowPlaying", [this](const Value& args, const runtime::Promise& promise) {
    setNowPlaying(runtime::argument(args, 0), promise);
  });
  exportPromiseMethod("updatePlayback", [this](const Value& args, const runtime::Promise& promise) {
    updatePlayback(runtime::argument(args, 0), promise);
  });
  exportPromiseMethod("reset", [this](const Value&, const runtime::Promise& promise) { reset(promise); });
}

// Detaches the command targets and the interruption observer registered by installHandlers.
RNTrackPlayer::~RNTrackPlayer() { removeHandlers(); }

// This needs the module to be owned by a shared_ptr already, so it cannot be called from the
// constructor.
std::weak_ptr<RNTrackPlayer> RNTrackPlayer::weakSelf() {
  return std::static_pointer_cast<RNTrackPlayer>(shared_from_this());
}

// Event names the module declares. The remote-* names are sent by the command handlers and the
// interruption handler below.
std::vector<std::string> RNTrackPlayer::supportedEvents() {
  return {"playback-queue-ended", "playback-state",  "playback-error",      "playback-track-changed",
          "remote-play-pause",    "remote-stop",     "remote-pause",        "remote-play",
          "remote-duck",          "remote-next",     "remote-seek",         "remote-previous",
          "remote-jump-forward",  "remote-jump-backward", "remote-like",    "remote-dislike",
          "remote-bookmark"};
}

// STATE_* values are the texts that playbackStateFromProperties recognises. CAPABILITY_* values
// that are "NOOP" enable nothing when passed to updateOptions.
Value RNTrackPlayer::constantsToExport() {
  return Value{
      {"STATE_NONE", "none"},
      {"STATE_PLAYING", "playing"},
      {"STATE_PAUSED", "paused"},
      {"STATE_STOPPED", "stopped"},
      {"CAPABILITY_PLAY", "play"},
      {"CAPABILITY_PLAY_FROM_ID", "NOOP"},
      {"CAPABILITY_PLAY_FROM_SEARCH", "NOOP"},
      {"CAPABILITY_PAUSE", "pause"},
      {"CAPABILITY_STOP", "stop"},
      {"CAPABILITY_SEEK_TO", "seek"},
      {"CAPABILITY_SKIP", "NOOP"},
      {"CAPABILITY_SKIP_TO_NEXT", "next"},
      {"CAPABILITY_SKIP_TO_PREVIOUS", "previous"},
      {"CAPABILITY_SET_RATING", "NOOP"},
      {"CAPABILITY_JUMP_FORWARD", "jumpForward"},
      {"CAPABILITY_JUMP_BACKWARD", "jumpBackward"},
      {"CAPABILITY_LIKE", "like"},
      {"CAPABILITY_DISLIKE", "dislike"},
      {"CAPABILITY_BOOKMARK", "bookmark"},
  };
}

// Unlike reset, this also removes the handlers, so remote commands stop producing events.
void RNTrackPlayer::invalidate() {
  removeHandlers();
  clearNowPlaying();
}

void RNTrackPlayer::clearNowPlaying() {
  std::puts("Resetting player.");
  std::fflush(stdout);
  // With nothing published, the next publish starts again from startingInfo, and an artwork load
  // still in flight is dropped by applyImage.
  MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::nullopt);
  dispatch::Queue::main()->async([] { setReceivingRemoteControlEvents(false); });
}

// Algorithm of the options: runs on the main queue, as the command centre wants.
void RNTrackPlayer::updateOptions(const Value& options, const runtime::Promise& promise) {
  // Held weakly so the queued block does not keep the module alive. The commands are still
  // configured when the module is gone; only the placeholder step needs it.
  std::weak_ptr<RNTrackPlayer> weak = weakSelf();
  dispatch::Queue::main()->async([weak, options, promise] {
    // Non-object options act as empty ones: every command is disabled, titles use their defaults
    // and the jump interval is the default.
    const Value& given = options.is_object() ? options : Value::object();
    std::vector<Capability> capabilities;
    // A list with any element that is not text is no list of texts: it enables nothing.
    if (auto it = given.find("capabilities");
        it != given.end() && it->is_array() &&
        std::all_of(it->begin(), it->end(), [](const Value& entry) { return entry.is_string(); }))
      for (auto& entry : *it)
        if (auto capability = capabilityFromRawText(entry.get<std::string>())) capabilities.push_back(*capability);
    // Linear search, so a duplicate capability in the list has no extra effect.
    auto has = [&](Capability c) { return std::find(capabilities.begin(), capabilities.end(), c) != capabilities.end(); };
    double interval = kDefaultJumpInterval;
    // Any number is passed through as it is, including zero or a negative value, and both skip
    // commands share it.
    if (auto it = given.find("jumpInterval"); it != given.end() && it->is_number()) interval = it->get<double>();

    auto& center = MPRemoteCommandCenter::sharedCommandCenter();
    center.changePlaybackPositionCommand->setEnabled(has(Capability::seek));
    // Toggle play/pause follows the play capability, because there is no separate capability for
    // it.
    center.togglePlayPauseCommand->setEnabled(has(Capability::play));
    center.playCommand->setEnabled(has(Capability::play));
    center.pauseCommand->setEnabled(has(Capability::pause));
    center.nextTrackCommand->setEnabled(has(Capability::next));
    center.previousTrackCommand->setEnabled(has(Capability::previous));
    center.skipBackwardCommand->setEnabled(has(Capability::jumpBackward));
    center.skipBackwardCommand->setPreferredIntervals({interval});
    center.skipForwardCommand->setEnabled(has(Capability::jumpForward));
    center.skipForwardCommand->setPreferredIntervals({interval});
    center.stopCommand->setEnabled(has(Capability::stop));

    feedbackCommand(center.likeCommand, given, "likeOptions", "Like");
    feedbackCommand(center.dislikeCommand, given, "dislikeOptions", "Dislike");
    feedbackCommand(center.bookmarkCommand, given, "bookmarkOptions", "Bookmark");

    auto self = weak.lock();
    // The placeholder is set at most once. Later calls never replace it, but an unreadable image
    // leaves it unset, so a later call can try again.
    if (self && !self->placeholder_.load()) {
      if (auto it = given.find("placeholderImage"); it != given.end()) {
        if (auto image = runtime::imageFromSource(*it)) {
          std::shared_ptr<MPMediaItemArtwork> none;
          // Expecting null means the store only happens if no other call has set the placeholder
          // in between.
          self->placeholder_.compare_exchange_strong(none, artworkForImage(image));
        } else {
          foundation::NSLog("[RNTrackPlayer] The placeholder image could not be read.");
        }
      }
    }
    // Resolves even when the module is gone, once the commands have been configured.
    promise.resolve(nullptr);
  });
}

void RNTrackPlayer::setNowPlaying(const Value& trackDict, const runtime::Promise& promise) {
  // hasInitialized_ stays false if installHandlers returned early on invalidation, so a later call
  // retries.
  if (!hasInitialized_) installHandlers();
  // The flag turns true only after a 500 ms delay on the main queue.
  dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(500),
                                      [] { setReceivingRemoteControlEvents(true); });
  // Replaces any previous track. updatePlayback then applies the same dictionary to it again
  // before publishing.
  currentTrack_.emplace(trackDict);
  updatePlayback(trackDict, promise);
}

void RNTrackPlayer::installHandlers() {
  if (isInvalidated()) return;
  // Clears earlier registrations first, so calling this again does not register each handler
  // twice.
  removeHandlers();
  std::weak_ptr<RNTrackPlayer> weak = weakSelf();
  // Interruptions are delivered on the module's method queue, where the rest of its state is
  // changed.
  interruptionObserver_ = foundation::NSNotificationCenter::defaultCenter().addObserverForName(
      avfoundation::AVAudioSessionInterruptionNotification, nullptr, methodQueue(),
      [weak](const foundation::NSNotification& notification) {
        if (auto self = weak.lock()) self->handleInterruptionWithNotification(notification);
      });

  auto& center = MPRemoteCommandCenter::sharedCommandCenter();
  // A handler that sends `event` without a payload.
  auto plain = [weak](const char* event) {
    return [weak, event](const MPRemoteCommandEvent&) {
      if (auto self = weak.lock()) self->sendEventWithName(event, nullptr);
      return mediaplayer::MPRemoteCommandHandlerStatusSuccess;
    };
  };
  // Reports the command's first preferred interval, so an interval of 15 sends {"interval": 15}.
  // It fails when the event's command is not a skip-interval command or has no intervals.
  auto skip = [weak](const char* event) {
    return [weak, event](const MPRemoteCommandEvent& commandEvent) {
      auto command = std::dynamic_pointer_cast<mediaplayer::MPSkipIntervalCommand>(commandEvent.command);
      if (!command) return mediaplayer::MPRemoteCommandHandlerStatusCommandFailed;
      auto intervals = command->preferredIntervals();
      if (intervals.empty()) return mediaplayer::MPRemoteCommandHandlerStatusCommandFailed;
      if (auto self = weak.lock()) self->sendEventWithName(event, Value{{"interval", intervals.front()}});
      return mediaplayer::MPRemoteCommandHandlerStatusSuccess;
    };
  };
  // Records each command and target pair so removeHandlers can detach every one. It captures this,
  // but is used only within this call.
  auto add = [this](const std::shared_ptr<mediaplayer::MPRemoteCommand>& command,
                    mediaplayer::MPRemoteCommand::Handler handler) {
    targets_.emplace_back(command, command->addTargetWithHandler(std::move(handler)));
  };
  add(center.changePlaybackPositionCommand, [weak](const MPRemoteCommandEvent& commandEvent) {
    auto* position = dynamic_cast<const mediaplayer::MPChangePlaybackPositionCommandEvent*>(&commandEvent);
    if (!position) return mediaplayer::MPRemoteCommandHandlerStatusCommandFailed;
    if (auto self = weak.lock()) self->sendEventWithName("remote-seek", Value{{"position", position->positionTime}});
    return mediaplayer::MPRemoteCommandHandlerStatusSuccess;
  });
  add(center.playCommand, plain("remote-play"));
  add(center.pauseCommand, plain("remote-pause"));
  add(center.nextTrackCommand, plain("remote-next"));
  add(center.previousTrackCommand, plain("remote-previous"));
  add(center.skipBackwardCommand, skip("remote-jump-backward"));
  add(center.skipForwardCommand, skip("remote-jump-forward"));
  add(center.stopCommand, plain("remote-stop"));
  add(center.togglePlayPauseCommand, plain("remote-play-pause"));
  add(center.likeCommand, plain("remote-like"));
  add(center.dislikeCommand, plain("remote-dislike"));
  add(center.bookmarkCommand, plain("remote-bookmark"));
  // Set only after every target is registered.
  hasInitialized_ = true;
}

void RNTrackPlayer::removeHandlers() {
  if (interruptionObserver_) foundation::NSNotificationCenter::defaultCenter().removeObserver(interruptionObserver_);
  interruptionObserver_.reset();
  // Calling this again with nothing registered does nothing, because both the observer and
  // targets_ are cleared.
  for (auto& [command, target] : targets_) command->removeTarget(target);
  targets_.clear();
}

void RNTrackPlayer::updatePlayback(const Value& properties, const runtime::Promise& promise) {
  auto state = playbackStateFromProperties(properties);
  // The track is updated before publish, which reads its fields. Before any setNowPlaying there is
  // no track, and only the elapsed time, rate and artwork are published.
  if (currentTrack_) currentTrack_->updateWithProperties(properties);
  publish(properties, state);
  if (state == PlaybackState::stopped) MPRemoteCommandCenter::sharedCommandCenter().stopCommand->setEnabled(false);
  promise.resolve(nullptr);
}

void RNTrackPlayer::publish(const Value& properties, std::optional<PlaybackState> state) {
  auto& center = MPNowPlayingInfoCenter::defaultCenter();
  auto published = publishedInfo();
  // When nothing is published, the baseline is published first and becomes the base that this call
  // merges onto.
  if (!published) {
    published = startingInfo();
    center.setNowPlayingInfo(published);
  }
  const Value& given = properties.is_object() ? properties : Value::object();
  std::optional<double> elapsed;
  // Without a numeric elapsedTime, the published elapsed time keeps its earlier value.
  if (auto it = given.find("elapsedTime"); it != given.end() && it->is_number()) elapsed = it->get<double>();

  MPNowPlayingInfo info = *published;
  if (currentTrack_) {
    info[mediaplayer::MPMediaItemPropertyTitle] = currentTrack_->title;
    info[mediaplayer::MPMediaItemPropertyArtist] = currentTrack_->artist;
    // A missing album or duration leaves the value published earlier in place.
    if (currentTrack_->album) info[mediaplayer::MPMediaItemPropertyAlbumTitle] = *currentTrack_->album;
    if (currentTrack_->duration) info[mediaplayer::MPMediaItemPropertyPlaybackDuration] = *currentTrack_->duration;
  }
  if (elapsed) info[mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime] = *elapsed;
  // Rate 0 only when the state is paused, otherwise 1.
  info[mediaplayer::MPNowPlayingInfoPropertyPlaybackRate] = state == PlaybackState::paused ? 0.0 : 1.0;

  std::optional<std::string> artworkText;
  if (auto it = given.find("artwork"); it != given.end() && it->is_string()) artworkText = it->get<std::string>();
  // Parsed again on every publish. A missing or non-string artwork clears it, and text that does
  // not parse leaves nullopt, which loadArtwork treats as a failure.
  artworkUrl_ = artworkText ? MediaURL::make(*artworkText) : std::nullopt;

  // When the text differs from the last one loaded, the old image is replaced by the placeholder
  // or removed, so stale art is not shown while the new one loads. Without an artwork string, the
  // published artwork is left untouched.
  if (artworkText && previousArtworkUrl_ != artworkText) {
    if (auto placeholder = placeholder_.load())
      info[mediaplayer::MPMediaItemPropertyArtwork] = placeholder;
    else
      info.erase(mediaplayer::MPMediaItemPropertyArtwork);
  }
  center.setNowPlayingInfo(info);

  if (!artworkText) return;
  // A failure mark is kept only for the same text. After A fails, publishing B clears it, so
  // publishing A later loads A again.
  if (failedArtworkUrl_ != artworkText) failedArtworkUrl_.reset();
  // The same text whose image is already published needs no load.
  if (previousArtworkUrl_ == artworkText && holdsArtwork(info)) return;
  if (artworkText->empty()) {
    // Forgotten, so that publishing the earlier text again loads its image again.
    previousArtworkUrl_.reset();
    return;
  }
  // Recorded before loading so artworkDidFail and applyImage can check that the result is still
  // current.
  previousArtworkUrl_ = artworkText;
  // A text that already failed, or is being fetched, starts no second request until the text
  // changes.
  if (failedArtworkUrl_ == artworkText || loadingArtworkUrl_ == artworkText) return;
  loadArtwork(*artworkText);
}

void RNTrackPlayer::loadArtwork(const std::string& urlText) {
  // Text that did not parse as a URL fails at once.
  if (!artworkUrl_) {
    artworkDidFail(urlText);
    return;
  }
  const foundation::NSURL url = artworkUrl_->value;
  if (url.isFileURL()) {
    bool isDirectory = false;
    // A missing path or a directory fails at once. Otherwise at most kArtworkMaximumBytes are read
    // synchronously on the calling thread.
    if (!foundation::NSFileManager::defaultManager().fileExistsAtPath(url.path(), &isDirectory) || isDirectory) {
      artworkDidFail(urlText);
      return;
    }
    auto data = foundation::NSFileManager::contentsAtPath(url.path(), nullptr, kArtworkMaximumBytes);
    artworkDidLoad(data ? imageFromData(*data) : nullptr, urlText);
    return;
  }
  // Only http and https are fetched over the network; any other scheme is logged and fails.
  if (url.scheme() != "http" && url.scheme() != "https") {
    foundation::NSLog("[RNTrackPlayer] Artwork URL with unsupported scheme \"" + url.scheme() + "\" not loaded.");
    artworkDidFail(urlText);
    return;
  }
  foundation::NSMutableURLRequest request(url);
  request.setTimeoutInterval(kArtworkTimeoutSeconds);
  request.setMaximumContentLength(kArtworkMaximumBytes);
  // Set before the request starts so repeated publishes of the same text skip it.
  loadingArtworkUrl_ = urlText;
  std::weak_ptr<RNTrackPlayer> weak = weakSelf();
  auto task = foundation::NSURLSession::sharedSession()->dataTaskWithRequest(
      request, [weak, urlText](const std::optional<foundation::NSData>& data, const foundation::NSURLResponsePtr&,
                               const std::optional<foundation::NSError>& error) {
        std::shared_ptr<uikit::UIImage> image;
        // Decoding happens on the session's callback thread. On an error or missing data the image
        // stays null, and artworkDidLoad then records a failure.
        if (data && !error) image = imageFromData(*data);
        auto self = weak.lock();
        if (!self || self->isInvalidated()) return;
        // Hops to the method queue before touching module state. Invalidation is checked again
        // there because it can happen before the hop runs.
        self->methodQueue()->async([weak, image, urlText] {
          auto self = weak.lock();
          if (!self || self->isInvalidated()) return;
          // Cleared only when the marker still names this text, so a newer load's marker is kept.
          if (self->loadingArtworkUrl_ == urlText) self->loadingArtworkUrl_.reset();
          self->artworkDidLoad(image, urlText);
        });
      });
  task->resume();
}

void RNTrackPlayer::artworkDidLoad(const std::shared_ptr<uikit::UIImage>& image, const std::string& urlText) {
  if (!hasBitmap(image)) {
    artworkDidFail(urlText);
    return;
  }
  applyImage(image, urlText);
}

void RNTrackPlayer::artworkDidFail(const std::string& urlText) {
  // A failure is marked only while its text is still current, so a stale failure cannot block the
  // latest URL.
  if (previousArtworkUrl_ == urlText) failedArtworkUrl_ = urlText;
}

void RNTrackPlayer::applyImage(const std::shared_ptr<uikit::UIImage>& image, const std::string& urlText) {
  // Drops the image if the module is invalidated or a newer artwork text was published meanwhile.
  if (isInvalidated() || previousArtworkUrl_ != urlText) return;
  auto artwork = artworkForImage(image);
  auto info = publishedInfo();
  if (!info) return;  // a reset came in between
  (*info)[mediaplayer::MPMediaItemPropertyArtwork] = artwork;
  MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::move(info));
}

void RNTrackPlayer::setPublishedPlaybackRate(double rate) {
  auto info = publishedInfo();
  // Falls back to the baseline when nothing is published, so the rate is never written onto an
  // empty dictionary.
  if (!info) info = startingInfo();
  (*info)[mediaplayer::MPNowPlayingInfoPropertyPlaybackRate] = rate;
  MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::move(info));
}

void RNTrackPlayer::handleInterruptionWithNotification(const foundation::NSNotification& notification) {
  const Value& userInfo = notification.userInfo;
  auto type = unsignedNumber(userInfo, avfoundation::AVAudioSessionInterruptionTypeKey);
  // A notification without a usable interruption type is ignored.
  if (!type) return;
  // Makes sure a baseline with rate 0 is published before either branch runs. For an unrecognised
  // type this is the only effect.
  if (!publishedInfo()) {
    auto info = startingInfo();
    info[mediaplayer::MPNowPlayingInfoPropertyPlaybackRate] = 0.0;
    MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(info);
  }
  if (*type == avfoundation::AVAudioSessionInterruptionTypeBegan) {
    // An interruption flagged as suspended changes neither the rate nor sends an event.
    if (isTrue(userInfo, avfoundation::AVAudioSessionInterruptionWasSuspendedKey)) return;
    setPublishedPlaybackRate(0.0);
    sendEventWithName("remote-duck", Value{{"paused", true}});
  } else if (*type == avfoundation::AVAudioSessionInterruptionTypeEnded) {
    auto options = unsignedNumber(userInfo, avfoundation::AVAudioSessionInterruptionOptionKey);
    if (!options) return;
    // Without the should-resume bit, JS gets a permanent pause and the published rate is left
    // unchanged.
    if ((*options & avfoundation::AVAudioSessionInterruptionOptionShouldResume) == 0) {
      sendEventWithName("remote-duck", Value{{"paused", true}, {"permanent", true}});
      return;
    }
    setPublishedPlaybackRate(1.0);
    sendEventWithName("remote-duck", Value{{"paused", false}});
  }
}

// Unlike invalidate, this leaves the command handlers and the stored track in place. The promise
// resolves before the flag is cleared on the main queue.
void RNTrackPlayer::reset(const runtime::Promise& promise) {
  std::puts("Resetting player.");
  std::fflush(stdout);
  MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::nullopt);
  promise.resolve(nullptr);
  dispatch::Queue::main()->async([] { setReceivingRemoteControlEvents(false); });
}

// Reflects the last value written by the main-queue tasks. During the 500 ms after setNowPlaying
// it still returns the earlier value.
bool RNTrackPlayer::isReceivingRemoteControlEvents() { return gReceivingRemoteControlEvents; }

QUORVI_EXPORT_MODULE(RNTrackPlayer, "TrackPlayerModule", true);

}  // namespace media
