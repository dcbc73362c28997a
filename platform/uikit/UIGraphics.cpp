/*
 * Keeps each thread's stack of bitmap contexts: Begin pushes one, possibly a null slot,
 * GetCurrentContext reads the top, End pops it, and the drawing helpers draw into the top one. A
 * global counter records the begins made on the main queue.
 */
#include "platform/uikit/UIGraphics.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

namespace uikit {
namespace {

thread_local std::vector<CGContextRef> tContexts;
// Shared by all threads; relaxed ordering is enough for a count that orders no other memory.
std::atomic<std::size_t> gBegunOnMain{0};

// Pixels for a side of `points`: rounded up, forgiving the last bits of a product
// such as 166.666… × 3.
std::size_t pixelsFor(CGFloat points, CGFloat scale) {
  const double v = points * scale;
  if (!std::isfinite(v) || v <= 0) return 0;
  // Subtracting 1e-6 keeps a product of 500.0000001 at 500 rather than 501, while 100.5 still
  // becomes 101.
  const double up = std::ceil(v - 1e-6);
  if (up < 1) return 0;
  // One past the limit, which the context refuses.
  if (up > double(coregraphics::kCGBitmapMaxSide)) return coregraphics::kCGBitmapMaxSide + 1;
  return static_cast<std::size_t>(up);
}

}  // namespace

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale) {
  // Counted before the size is checked, so a begin that pushes an empty slot counts too.
  if (dispatch::Queue::main()->isCurrent()) gBegunOnMain.fetch_add(1, std::memory_order_relaxed);
  // The negated test also sends NaN to the main screen's scale.
  if (!(scale > 0) || !std::isfinite(scale)) scale = UIScreen::mainScreen().scale();
  const std::size_t w = pixelsFor(size.width, scale);
  const std::size_t h = pixelsFor(size.height, scale);
  tContexts.push_back(w && h ? coregraphics::CGContext::createBitmap(w, h, scale, opaque) : nullptr);
}

std::size_t UIGraphicsImageContextsBegunOnMain() { return gBegunOnMain.load(std::memory_order_relaxed); }

void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1.0); }

CGContextRef UIGraphicsGetCurrentContext() { return tContexts.empty() ? nullptr : tContexts.back(); }

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context) return nullptr;
  coregraphics::CGImageRef image = context->makeImage();
  if (!image) return nullptr;
  // The image gets the context's scale, so a context begun at scale 3 yields an image of scale 3.
  return UIImage::imageWithCGImage(std::move(image), context->scale());
}

void UIGraphicsEndImageContext() {
  if (!tContexts.empty()) tContexts.pop_back();
}

void UIRectFill(const CGRect& rect) {
  if (auto context = UIGraphicsGetCurrentContext()) context->fillRect(rect);
}

}  // namespace uikit
