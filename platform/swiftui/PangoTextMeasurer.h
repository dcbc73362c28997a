#pragma once
// Text measured and drawn with pango over cairo. A font family that the system
// does not have falls back to a bold face that it does, logged once; characters
// that face lacks come from an explicit chain of families (CJK after the Latin
// and Arabic of DejaVu). Words are never hyphenated; text beyond its line limit
// ends in an ellipsis right after the last visible character.
#include <string>
#include <vector>

#include "platform/swiftui/Layout.h"

typedef struct _cairo cairo_t;

namespace swiftui {

// The families tried, in order, for characters the requested family lacks.
inline constexpr const char* kFontFallbackChain =
    "DejaVu Sans,Noto Sans CJK JP,Noto Sans CJK SC,Noto Sans CJK TC,Noto Sans CJK KR";

class PangoTextMeasurer : public TextMeasurer {
 public:
  CGSize measure(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) override;
};

// The family that will be drawn for the requested one.
std::string resolveFontFamily(const std::string& requested);
// Draws text at the rectangle's origin, wrapped at its width.
void drawText(cairo_t* cr, const std::string& text, const Font& font, const CGRect& rect, int lineLimit,
              const Color& color);

// The lines as they are drawn (after truncation) in a context of that scale, with
// their widths in points.
struct TextLine {
  std::string text;
  CGFloat width = 0;
};
std::vector<TextLine> layoutLines(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit,
                                  CGFloat scale = 1);
// How many characters of the text no font of the chain has (each would be drawn as a box).
int unknownGlyphCount(const std::string& text, const Font& font);
// The families that pango chose for the text's runs, in order.
std::vector<std::string> familiesUsed(const std::string& text, const Font& font);

}  // namespace swiftui
