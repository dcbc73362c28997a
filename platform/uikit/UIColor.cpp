#include "platform/uikit/UIColor.h"

#include "platform/uikit/UIGraphics.h"

namespace uikit {

bool UIColor::getRedGreenBlueAlpha(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const {
  if (red) *red = red_;
  if (green) *green = green_;
  if (blue) *blue = blue_;
  if (alpha) *alpha = alpha_;
  return true;
}

void UIColor::setFill() const {
  if (auto context = UIGraphicsGetCurrentContext()) context->setFillColor(CGColor());
}

}  // namespace uikit
