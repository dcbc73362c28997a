#include "platform/uikit/UIImageView.h"

#include <algorithm>

#include "platform/coregraphics/CGContext.h"

namespace uikit {

UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIView(CGRect{{0, 0}, image ? image->size() : CGSize{0, 0}}), image_(std::move(image)) {}

CGRect UIImageView::imageRect() const {
  CGRect box = bounds();
  if (!image_) return box;
  CGSize size = image_->size();
  if (size.width <= 0 || size.height <= 0) return box;
  CGFloat sx = box.size.width / size.width, sy = box.size.height / size.height;
  CGFloat factor;
  switch (contentMode_) {
    case UIViewContentMode::ScaleToFill: return box;
    case UIViewContentMode::ScaleAspectFit: factor = std::min(sx, sy); break;
    case UIViewContentMode::ScaleAspectFill: factor = std::max(sx, sy); break;
    default: factor = 1; break;
  }
  CGSize drawn{size.width * factor, size.height * factor};
  return CGRect{{(box.size.width - drawn.width) / 2, (box.size.height - drawn.height) / 2}, drawn};
}

void UIImageView::drawInContext(coregraphics::CGContext& context) const {
  UIView::drawInContext(context);
  if (!image_ || !image_->CGImage()) return;
  context.saveGState();
  context.addRect(bounds());
  context.clip();
  context.drawImage(imageRect(), *image_->CGImage());
  context.restoreGState();
}

}  // namespace uikit
