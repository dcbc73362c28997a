/*
 * Keeps the layer tree's links consistent. A parent owns its sublayers through shared pointers,
 * and each child holds only a weak link back, so a child never keeps its parent alive.
 */
#include "platform/avfoundation/AVPlayerLayer.h"

#include <algorithm>

namespace avfoundation {

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
  if (!layer || layer.get() == this) return;
  // Detaching first keeps a layer in at most one sublayers list; adding it again to the same
  // parent moves it to the end.
  layer->removeFromSuperlayer();
  sublayers_.push_back(layer);
  layer->superlayer_ = weak_from_this();
}

void CALayer::removeFromSuperlayer() {
  auto parent = superlayer_.lock();
  superlayer_.reset();
  if (!parent) return;
  auto& siblings = parent->sublayers_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](auto& l) { return l.get() == this; }),
                 siblings.end());
}

std::shared_ptr<AVPlayerLayer> AVPlayerLayer::playerLayerWithPlayer(AVPlayerPtr player) {
  auto layer = std::make_shared<AVPlayerLayer>();
  layer->setPlayer(std::move(player));
  return layer;
}

}  // namespace avfoundation
