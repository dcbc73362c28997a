/*
 * Reads out, combines and resolves a colour's light and optional dark components, and sets the
 * light ones as the current context's fill colour.
 */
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

UIColor UIColor::colorWithLightDark(const UIColor& light, const UIColor& dark) {
  UIColor color(light.red_, light.green_, light.blue_, light.alpha_);
  // Only the dark colour's own light components are taken; any dark value that colour has itself
  // is dropped.
  color.dark_ = std::array<CGFloat, 4>{dark.red_, dark.green_, dark.blue_, dark.alpha_};
  return color;
}

UIColor UIColor::resolvedColorWithTraitCollection(const UITraitCollection& traits) const {
  if (dark_ && traits.userInterfaceStyle == UIUserInterfaceStyle::Dark)
    return UIColor((*dark_)[0], (*dark_)[1], (*dark_)[2], (*dark_)[3]);
  return UIColor(red_, green_, blue_, alpha_);
}

void UIColor::setFill() const {
  // CGColor holds the light components even when a dark value exists;
  // resolvedColorWithTraitCollection gives a colour carrying the dark ones.
  if (auto context = UIGraphicsGetCurrentContext()) context->setFillColor(CGColor());
}

}  // namespace uikit
