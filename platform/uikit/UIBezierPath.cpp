/*
 * Both methods add the rounded rectangle to the current context's path and then clip or fill with
 * it; with no current context, nothing happens.
 */
#include "platform/uikit/UIBezierPath.h"

#include "platform/uikit/UIGraphics.h"

namespace uikit {

void UIBezierPath::addClip() const {
  auto context = UIGraphicsGetCurrentContext();
  if (!context) return;
  context->addRoundedRect(rect_, radius_);
  context->clip();
}

void UIBezierPath::fill() const {
  auto context = UIGraphicsGetCurrentContext();
  if (!context) return;
  context->addRoundedRect(rect_, radius_);
  context->fillPath();
}

}  // namespace uikit
