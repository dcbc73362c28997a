#pragma once
// Image contexts: a per-thread stack of bitmap contexts that drawing calls use.
#include <cstddef>
#include <memory>

#include "platform/coregraphics/CGContext.h"
#include "platform/coregraphics/CGGeometry.h"

namespace uikit {

using coregraphics::CGContextRef;
using coregraphics::CGFloat;
using coregraphics::CGRect;
using coregraphics::CGSize;
class UIImage;

// Pushes a bitmap context of `size` points; scale 0 or less means the main screen's.
// The bitmap has ceil(size × scale) pixels a side. When that is no pixel, too many pixels
// or not a number, an empty slot is pushed so that Begin and End still pair up: the
// current context is then null and the context gives no image.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale);
// Transparent, scale 1.
void UIGraphicsBeginImageContext(CGSize size);
// The context on top of this thread's stack, or null.
CGContextRef UIGraphicsGetCurrentContext();
// The pixels drawn so far, at the context's scale; null without a context.
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
// Pops this thread's top context (nothing happens on an empty stack).
void UIGraphicsEndImageContext();

// How many image contexts were begun on the main queue since the process started:
// drawing there holds up every frame, so callers that must stay off it can check.
std::size_t UIGraphicsImageContextsBegunOnMain();

// Fills the rectangle with the current context's fill colour.
void UIRectFill(const CGRect& rect);

}  // namespace uikit
