/*
 * Places and draws an image view's picture. imageRect fits the picture's point size into the
 * bounds by the content mode. drawRect draws the image into that rectangle, or, for a template
 * image, fills it with the tint colour through the bitmap's alpha. UIImageTintedWithColor does the
 * same masked fill into an off-screen context of the picture's size and scale.
 */
#include "platform/uikit/UIImageView.h"

#include <algorithm>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"

namespace uikit {

coregraphics::CGRect UIImageView::imageRect() const {
  const auto bounds = this->bounds();
  if (!image_ || !image_->CGImage()) return {};
  const auto size = image_->size();
  // The negated tests also turn away NaN, and they keep the ratios below from dividing by zero.
  if (!(size.width > 0) || !(size.height > 0)) return {};
  auto centred = [&](coregraphics::CGFloat w, coregraphics::CGFloat h) {
    return coregraphics::CGRect{{(bounds.width() - w) / 2, (bounds.height() - h) / 2}, {w, h}};
  };
  switch (contentMode_) {
    case UIViewContentMode::ScaleToFill: return bounds;
    case UIViewContentMode::Center: return centred(size.width, size.height);
    case UIViewContentMode::ScaleAspectFit: {
      // The smaller ratio shows the whole picture: bounds 200 × 100 and a 50 × 50 picture give s =
      // 2, a 100 × 100 rect at x 50.
      const double s = std::min(bounds.width() / size.width, bounds.height() / size.height);
      return centred(size.width * s, size.height * s);
    }
    case UIViewContentMode::ScaleAspectFill: {
      // The larger ratio covers the bounds: the same numbers give s = 4, a 200 × 200 rect at y −50
      // that spills past the bounds.
      const double s = std::max(bounds.width() / size.width, bounds.height() / size.height);
      return centred(size.width * s, size.height * s);
    }
  }
  return bounds;
}

coregraphics::CGColor UIImageView::tintColor() const {
  return tintColor_ ? *tintColor_ : UIColor::systemBlueColor().CGColor();
}

void UIImageView::drawRect(const coregraphics::CGRect&) {
  auto rect = imageRect();
  if (!image_ || rect.isEmpty()) return;
  if (image_->renderingMode() == UIImageRenderingMode::AlwaysTemplate) {
    auto context = UIGraphicsGetCurrentContext();
    if (!context || !image_->CGImage()) return;
    context->setFillColor(tintColor());
    context->fillRectMaskedByImage(rect, *image_->CGImage());
    return;
  }
  image_->drawInRect(rect);
}

std::shared_ptr<UIImage> UIImageTintedWithColor(const UIImage& image, const coregraphics::CGColor& color) {
  if (!image.CGImage()) return nullptr;
  // The end call below runs whether or not a context came back, so the begin and end calls stay
  // paired.
  UIGraphicsBeginImageContextWithOptions(image.size(), false, image.scale());
  std::shared_ptr<UIImage> result;
  if (auto context = UIGraphicsGetCurrentContext()) {
    context->setFillColor(color);
    context->fillRectMaskedByImage(coregraphics::CGRect{{0, 0}, image.size()}, *image.CGImage());
    result = UIGraphicsGetImageFromCurrentImageContext();
  }
  UIGraphicsEndImageContext();
  return result;
}

}  // namespace uikit
