#pragma once
// Measuring and drawing text with a font, a colour and an alignment, over pango.
// Lines wrap at the width of the box; sizes are in points.
#include <memory>
#include <string>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/UIFont.h"

namespace uikit {

enum class NSTextAlignment { Left, Center, Right };

struct NSStringAttributes {
  std::shared_ptr<UIFont> font;  // the system font at its default size when null
  coregraphics::CGColor foregroundColor{0, 0, 0, 1};
  NSTextAlignment alignment = NSTextAlignment::Left;
};

// The box the text takes with line-fragment origins and the font's leading, wrapped at
// `size.width`, no higher than `size.height`; at the origin.
coregraphics::CGRect NSStringBoundingRectWithSize(const std::string& text, coregraphics::CGSize size,
                                                  const NSStringAttributes& attributes);
// Draws the text into the rectangle of the current image context (none: nothing happens).
void NSStringDrawInRect(const std::string& text, const coregraphics::CGRect& rect,
                        const NSStringAttributes& attributes);

}  // namespace uikit
