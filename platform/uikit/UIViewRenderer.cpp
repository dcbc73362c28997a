/*
 * Renders a view tree into a new bitmap image. drawTree goes depth first, and each subview is
 * drawn between a saved and a restored graphics state, translated by its frame origin. Its drawing
 * is therefore in its own coordinates, and the next sibling starts from the parent's transform
 * again.
 */
#include "platform/uikit/UIViewRenderer.h"

#include <cmath>

#include "platform/coregraphics/CGContext.h"
#include "platform/uikit/UIScreen.h"

namespace uikit {
namespace {

// Deep trees are cut off rather than allowed to exhaust the stack.
constexpr int kMaxDepth = 256;

void drawTree(const UIView& view, coregraphics::CGContext& context, int depth) {
  // Depths 0 to 256 are drawn, so at most 257 levels appear.
  if (view.isHidden() || depth > kMaxDepth) return;
  view.drawInContext(context);
  for (const auto& child : view.subviews()) {
    if (!child) continue;
    context.saveGState();
    context.translateCTM(child->frame().origin.x, child->frame().origin.y);
    drawTree(*child, context, depth + 1);
    context.restoreGState();
  }
}

}  // namespace

std::shared_ptr<UIImage> UIViewRenderHierarchy(const UIView& view, CGSize size, CGFloat scale) {
  // The negated test also catches NaN, so zero, negative and NaN scales all fall back to the main
  // screen's.
  if (!(scale > 0)) scale = UIScreen::mainScreen().scale();
  // Both products are checked so that ceil and the cast get finite values; 100.2 points at scale 2
  // is 200.4, rounded up to 201 pixels.
  if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width * scale) ||
      !std::isfinite(size.height * scale))
    return nullptr;
  auto context = coregraphics::CGContext::createBitmap(static_cast<std::size_t>(std::ceil(size.width * scale)),
                                                       static_cast<std::size_t>(std::ceil(size.height * scale)),
                                                       scale, false);
  if (!context) return nullptr;
  drawTree(view, *context, 0);
  return std::make_shared<UIImage>(context->makeImage(), scale);
}

}  // namespace uikit
