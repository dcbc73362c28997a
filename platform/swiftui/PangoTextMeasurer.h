#pragma once
// Text measured and drawn with pango over cairo. A font family that the system
// does not have falls back to a bold face that it does, logged once.
#include <string>

#include "platform/swiftui/Layout.h"

typedef struct _cairo cairo_t;

namespace swiftui {

class PangoTextMeasurer : public TextMeasurer {
 public:
  CGSize measure(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) override;
};

// The family that will be drawn for the requested one.
std::string resolveFontFamily(const std::string& requested);
// Draws text at the rectangle's origin, wrapped at its width.
void drawText(cairo_t* cr, const std::string& text, const Font& font, const CGRect& rect, int lineLimit,
              const Color& color);

}  // namespace swiftui
