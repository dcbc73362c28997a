#pragma once
// The one way text is laid out over pango, below both the string drawing and the
// widget's views: its lines are the same measured in points at scale 1 and drawn
// at the screen's scale, since no metric or glyph position is fitted to device
// pixels. Families come first as the caller chooses them, then the fallback chain;
// lines wrap at words (a word longer than a line at its characters), never with a
// hyphen. Font choice, bounds, ellipsis and caches stay with the callers.
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace uikit {

using coregraphics::CGFloat;

// The families tried, in order, for characters the chosen family lacks: Latin,
// Greek, Cyrillic and Arabic in DejaVu, then the Indic and Thai scripts, the CJK
// families and colour emoji.
inline constexpr const char* kFontFallbackChain =
    "DejaVu Sans,Noto Sans Devanagari,Noto Sans Bengali,Noto Sans Tamil,Noto Sans Thai,"
    "Noto Sans CJK JP,Noto Sans CJK SC,Noto Sans CJK TC,Noto Sans CJK KR,Noto Color Emoji";

enum class TextLayoutAlignment { Left, Center, Right };

struct TextLayoutStyle {
  std::string family;      // the caller's choice; empty: the chain alone
  CGFloat pointSize = 12;  // absolute, in the context's user units (points)
  int weight = 400;        // 100 (thin) to 1000, 400 regular, 700 bold
  TextLayoutAlignment alignment = TextLayoutAlignment::Left;
};

struct TextLayoutDeleter {
  void operator()(PangoLayout* layout) const;
};
using TextLayoutPtr = std::unique_ptr<PangoLayout, TextLayoutDeleter>;

// A layout of exactly this text for drawing into `cr`, wrapped at `wrapWidth` points
// (negative counts as 0; not finite: a line per paragraph).
TextLayoutPtr makeTextLayout(cairo_t* cr, const std::string& text, const TextLayoutStyle& style, CGFloat wrapWidth);
// A context of this thread at scale 1, for measuring only.
cairo_t* textMeasuringContext();

struct TextLine {
  std::string text;
  CGFloat width = 0;  // logical, in points
};
// The widest line's logical width and the layout's logical height, in points.
coregraphics::CGSize textLayoutSize(PangoLayout* layout);
std::vector<TextLine> textLayoutLines(PangoLayout* layout);
// Draws the layout with its top left corner at `origin`, in the colour (components clamped to 0..1).
void drawTextLayout(cairo_t* cr, PangoLayout* layout, coregraphics::CGPoint origin, const coregraphics::CGColor& color);

// The lines of the text as a context of that scale lays them out.
std::vector<TextLine> textLines(const std::string& text, const TextLayoutStyle& style, CGFloat wrapWidth,
                                CGFloat scale = 1);
// How many characters no family of the style and chain has (each would be drawn as a box).
int textUnknownGlyphCount(const std::string& text, const TextLayoutStyle& style);
// The families that pango chose for the text's runs, in order.
std::vector<std::string> textFamiliesUsed(const std::string& text, const TextLayoutStyle& style);

}  // namespace uikit
