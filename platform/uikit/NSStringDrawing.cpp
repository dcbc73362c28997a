/*
 * Measures and draws strings from an attribute bundle: each call cuts the text to a byte bound,
 * turns the attributes into a layout style and builds a fresh pango layout through the shared text
 * layout functions. Measuring uses this thread's scale-1 measuring context; drawing uses the
 * current image context's cairo context, clipped to the rectangle, so text past the box is not
 * painted.
 */
#include "platform/uikit/NSStringDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/uikit/TextLayout.h"
#include "platform/uikit/UIGraphics.h"

namespace uikit {
namespace {

// Longer texts are cut: drawing is bounded whatever the bundle sends.
constexpr std::size_t kMaxTextBytes = 64 * 1024;

// Cuts at 64 KiB, then steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before
// a lead byte; e.g. when byte 65536 is the second byte of a two-byte character, end becomes 65535
// and that character is dropped whole.
std::string bounded(const std::string& text) {
  if (text.size() <= kMaxTextBytes) return text;
  std::size_t end = kMaxTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // keep whole characters
  return text.substr(0, end);
}

// A null font falls back to the system font at its default size; bold maps to weight 700, anything
// else to 400. The font's family comes first and makeTextLayout appends the fallback chain after
// it.
TextLayoutStyle styleOf(const NSStringAttributes& attributes) {
  auto font = attributes.font ? attributes.font : UIFont::systemFontOfSize(kUIFontDefaultPointSize);
  TextLayoutStyle style;
  style.family = font->familyName();
  style.pointSize = font->pointSize();
  style.weight = font->isBold() ? 700 : 400;
  switch (attributes.alignment) {
    case NSTextAlignment::Left: style.alignment = TextLayoutAlignment::Left; break;
    case NSTextAlignment::Center: style.alignment = TextLayoutAlignment::Center; break;
    case NSTextAlignment::Right: style.alignment = TextLayoutAlignment::Right; break;
  }
  return style;
}

// A width that is not positive and finite does not wrap.
TextLayoutPtr makeLayout(cairo_t* cr, const std::string& text, CGFloat width, const NSStringAttributes& attributes) {
  return makeTextLayout(cr, bounded(text), styleOf(attributes),
                        std::isfinite(width) && width > 0 ? width : std::numeric_limits<CGFloat>::infinity());
}

}  // namespace

coregraphics::CGRect NSStringBoundingRectWithSize(const std::string& text, coregraphics::CGSize size,
                                                  const NSStringAttributes& attributes) {
  // Empty text measures as a zero rect without building a layout.
  if (text.empty()) return {};
  auto layout = makeLayout(textMeasuringContext(), text, size.width, attributes);
  auto [width, height] = textLayoutSize(layout.get());
  // The measure is clamped only along sides of the box that are positive and finite, then rounded
  // up: a width of 40.2 gives 41, and a height of 0 or infinity keeps the text's full height.
  if (std::isfinite(size.width) && size.width > 0) width = std::min(width, size.width);
  if (std::isfinite(size.height) && size.height > 0) height = std::min(height, size.height);
  return {{0, 0}, {std::ceil(width), std::ceil(height)}};
}

void NSStringDrawInRect(const std::string& text, const coregraphics::CGRect& rect,
                        const NSStringAttributes& attributes) {
  auto context = UIGraphicsGetCurrentContext();
  if (!context || text.empty()) return;
  // Standardizing turns a negative width or height into a positive box with a moved origin, so the
  // wrap width and the clip use the same size.
  const auto r = rect.standardized();
  if (r.isEmpty()) return;
  cairo_t* cr = context->cairoContext();
  auto layout = makeLayout(cr, text, r.width(), attributes);
  // The save and restore keep the clip from outliving this call; new_path drops any path the
  // caller left, which the rectangle would otherwise extend and the clip would take in.
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_clip(cr);
  drawTextLayout(cr, layout.get(), r.origin, attributes.foregroundColor);
  cairo_restore(cr);
}

}  // namespace uikit
