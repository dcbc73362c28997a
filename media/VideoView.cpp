/*
 * Shows a registered player's video inside a UIView through an AVPlayerLayer. Views come from
 * create, which also subscribes to the app's background and foreground notifications; the
 * destructor unsubscribes. Setting the player id or resize mode moves to the main queue. There,
 * applyPlayerId rebuilds the layer and applyResizeMode sets its gravity. The resize mode is
 * remembered, so a layer created later gets it as well.
 */
#include "media/VideoView.h"

#include "media/PlayerRegistry.h"
#include "platform/dispatch/Queue.h"

namespace media {

// Use this instead of the constructor: shared_from_this in the setters needs a shared_ptr owner,
// and only here are the notification observers registered.
std::shared_ptr<VideoView> VideoView::create(coregraphics::CGRect frame) {
  auto view = std::make_shared<VideoView>(frame);
  std::weak_ptr<VideoView> weak = view;
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  view->backgroundRegistration_ = center.addObserverForName(
      UIApplicationDidEnterBackgroundNotification, nullptr, nullptr, [weak](const foundation::NSNotification&) {
        if (auto self = weak.lock()) self->didEnterBackground();
      });
  view->foregroundRegistration_ = center.addObserverForName(
      UIApplicationWillEnterForegroundNotification, nullptr, nullptr, [weak](const foundation::NSNotification&) {
        if (auto self = weak.lock()) self->willEnterForeground();
      });
  return view;
}

VideoView::VideoView(coregraphics::CGRect frame) : uikit::UIView(frame) {}

VideoView::~VideoView() {
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  center.removeObserver(backgroundRegistration_);
  center.removeObserver(foregroundRegistration_);
  removeAllSublayers();
}

std::string VideoView::videoGravityForResizeMode(const std::optional<std::string>& resizeMode) {
  if (resizeMode == "cover") return avfoundation::AVLayerVideoGravityResizeAspectFill;
  if (resizeMode == "stretch") return avfoundation::AVLayerVideoGravityResize;
  return avfoundation::AVLayerVideoGravityResizeAspect;  // "contain", "none", anything else, or never set
}

// The work is deferred to the main queue, and the weak capture drops the update if the view is
// destroyed before it runs.
void VideoView::setPlayerId(std::optional<std::string> playerId) {
  std::weak_ptr<VideoView> weak = std::static_pointer_cast<VideoView>(shared_from_this());
  dispatch::Queue::main()->async([weak, playerId = std::move(playerId)] {
    if (auto self = weak.lock()) self->applyPlayerId(playerId);
  });
}

void VideoView::setResizeMode(std::optional<std::string> resizeMode) {
  std::weak_ptr<VideoView> weak = std::static_pointer_cast<VideoView>(shared_from_this());
  dispatch::Queue::main()->async([weak, resizeMode = std::move(resizeMode)] {
    if (auto self = weak.lock()) self->applyResizeMode(resizeMode);
  });
}

// Removes layers from a copy of the sublayer list, last first, because each removal changes the
// layer's own list.
void VideoView::removeAllSublayers() {
  auto sublayers = layer_->sublayers();
  for (auto it = sublayers.rbegin(); it != sublayers.rend(); ++it) (*it)->removeFromSuperlayer();
}

void VideoView::applyPlayerId(std::optional<std::string> playerId) {
  playerId_ = std::move(playerId);
  // Every previous sublayer is removed first, so an unknown or absent id leaves the view empty
  // instead of still showing the old player.
  removeAllSublayers();
  playerLayer_.reset();
  auto entry = playerId_ ? players().playerForId(*playerId_) : nullptr;
  player_ = entry ? entry->player() : nullptr;
  if (!player_) return;
  playerLayer_ = avfoundation::AVPlayerLayer::playerLayerWithPlayer(player_);
  // The picture fills the view's own rectangle: a sublayer's frame is in the view's coordinates.
  playerLayer_->setFrame(bounds());
  layer_->addSublayer(playerLayer_);
  // Reapplies the stored mode, because a mode set before this layer existed was only remembered.
  applyResizeMode(resizeMode_);
}

void VideoView::layoutSubviews() {
  uikit::UIView::layoutSubviews();
  // Keeps the picture filling the view after its size changes.
  if (playerLayer_) playerLayer_->setFrame(bounds());
}

void VideoView::applyResizeMode(std::optional<std::string> resizeMode) {
  resizeMode_ = std::move(resizeMode);
  // With no layer yet, the mode is only stored.
  if (!playerLayer_) return;
  playerLayer_->setVideoGravity(videoGravityForResizeMode(resizeMode_));
}

void VideoView::didEnterBackground() {
  // While the app is in the background the layer holds no player, and the same player is attached
  // again when the app returns to the foreground.
  if (player_ && playerLayer_) playerLayer_->setPlayer(nullptr);
}

void VideoView::willEnterForeground() {
  if (player_ && playerLayer_) playerLayer_->setPlayer(player_);
}

}  // namespace media
