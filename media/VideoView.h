#pragma once
// Shows the picture of a "Playback" player: an AVPlayerLayer bound to the
// AVPlayer of the player named by `playerId`, with a resize mode. In the
// background the layer lets go of the AVPlayer and takes it back in the
// foreground. Everything runs on the main queue.
#include <memory>
#include <optional>
#include <string>

#include "platform/avfoundation/AVPlayerLayer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIView.h"

namespace media {

inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

class VideoView : public uikit::UIView {
 public:
  // Registers for the background and foreground notices.
  static std::shared_ptr<VideoView> create(coregraphics::CGRect frame = {});
  explicit VideoView(coregraphics::CGRect frame);
  ~VideoView() override;

  // The setters apply their value in a later main-queue block, after the current batch.
  void setPlayerId(std::optional<std::string> playerId);
  void setResizeMode(std::optional<std::string> resizeMode);

  const std::shared_ptr<avfoundation::CALayer>& layer() const { return layer_; }
  const std::optional<std::string>& playerId() const { return playerId_; }
  const std::optional<std::string>& resizeMode() const { return resizeMode_; }
  avfoundation::AVPlayerPtr player() const { return player_; }
  std::shared_ptr<avfoundation::AVPlayerLayer> playerLayer() const { return playerLayer_; }

  static std::string videoGravityForResizeMode(const std::optional<std::string>& resizeMode);

  // The picture follows the view's bounds at each layout.
  void layoutSubviews() override;

 private:
  void applyPlayerId(std::optional<std::string> playerId);
  void applyResizeMode(std::optional<std::string> resizeMode);
  void removeAllSublayers();
  void didEnterBackground();
  void willEnterForeground();

  std::optional<std::string> playerId_;
  avfoundation::AVPlayerPtr player_;
  std::shared_ptr<avfoundation::AVPlayerLayer> playerLayer_;
  std::optional<std::string> resizeMode_;
  std::shared_ptr<avfoundation::CALayer> layer_ = std::make_shared<avfoundation::CALayer>();
  foundation::NSNotificationCenter::ObserverToken backgroundRegistration_;
  foundation::NSNotificationCenter::ObserverToken foregroundRegistration_;
};

}  // namespace media
