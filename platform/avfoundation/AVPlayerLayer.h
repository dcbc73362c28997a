#pragma once
// A layer tree as the player layer needs it, and the layer that shows an
// AVPlayer's picture with a video gravity. Layers belong to the main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/avfoundation/AVPlayer.h"
#include "platform/coregraphics/CGGeometry.h"

namespace avfoundation {

inline constexpr const char* AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
inline constexpr const char* AVLayerVideoGravityResize = "AVLayerVideoGravityResize";

class CALayer : public std::enable_shared_from_this<CALayer> {
 public:
  virtual ~CALayer() = default;
  coregraphics::CGRect frame() const { return frame_; }
  void setFrame(coregraphics::CGRect frame) { frame_ = frame; }
  const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }
  // Moves the layer from its old superlayer to the top of this one.
  void addSublayer(const std::shared_ptr<CALayer>& layer);
  void removeFromSuperlayer();

 private:
  coregraphics::CGRect frame_{};
  std::vector<std::shared_ptr<CALayer>> sublayers_;
  std::weak_ptr<CALayer> superlayer_;
};

class AVPlayerLayer : public CALayer {
 public:
  static std::shared_ptr<AVPlayerLayer> playerLayerWithPlayer(AVPlayerPtr player);
  AVPlayerPtr player() const { return player_; }
  void setPlayer(AVPlayerPtr player) { player_ = std::move(player); }
  const std::string& videoGravity() const { return videoGravity_; }
  void setVideoGravity(std::string gravity) { videoGravity_ = std::move(gravity); }

 private:
  AVPlayerPtr player_;
  std::string videoGravity_ = AVLayerVideoGravityResizeAspect;
};

}  // namespace avfoundation
