#pragma once
// Artwork of the Now Playing item: a bounds size and a handler that gives the
// image for a requested size.
#include <functional>
#include <memory>

#include "platform/coregraphics/CGGeometry.h"

namespace uikit {
class UIImage;
}

namespace mediaplayer {

class MPMediaItemArtwork {
 public:
  using RequestHandler = std::function<std::shared_ptr<uikit::UIImage>(coregraphics::CGSize)>;

  MPMediaItemArtwork(coregraphics::CGSize boundsSize, RequestHandler requestHandler)
      : bounds_{{0, 0}, boundsSize}, requestHandler_(std::move(requestHandler)) {}

  coregraphics::CGRect bounds() const { return bounds_; }
  // Null when the handler gives nothing.
  std::shared_ptr<uikit::UIImage> imageWithSize(coregraphics::CGSize size) const {
    return requestHandler_ ? requestHandler_(size) : nullptr;
  }

 private:
  coregraphics::CGRect bounds_;
  RequestHandler requestHandler_;
};

}  // namespace mediaplayer
