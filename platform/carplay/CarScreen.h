#pragma once
// The car screen as a picture: what the driver sees (the presented template over
// the top of the stack) drawn at the car window's size and scale, in the car's
// interface style. The screen is first laid out into drawing steps in points,
// with every text measured through a TextMeasurer, so that a fixed measurer
// gives exact frames; the steps are then drawn with cairo and pango.
// Templates, the controller and the window belong to the main thread: call these there.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/carplay/CPInterfaceController.h"
#include "platform/coregraphics/CGImage.h"
#include "platform/swiftui/Layout.h"

namespace carplay {

struct CarScreenImage {
  int width = 0;   // pixels
  int height = 0;  // pixels
  std::vector<uint8_t> png;
  // Why there is no picture, when there is none.
  std::string failure;
};

// One drawing step, in points, in drawing order. `role` names what it shows
// ("row", "artwork", "playing", "tile", "tab", "card", "dim", "pin", ...).
struct CarScreenElement {
  enum class Kind { Fill, Polygon, Image, Text };
  Kind kind = Kind::Fill;
  std::string role;
  coregraphics::CGRect frame;
  // Fill, polygon and text colour; the tint of a template image.
  coregraphics::CGColor color;
  coregraphics::CGFloat cornerRadius = 0;  // Fill and Image
  std::vector<coregraphics::CGPoint> points;  // Polygon
  std::shared_ptr<uikit::UIImage> image;
  bool asTemplate = false;  // the image's shape in `color`
  coregraphics::CGFloat opacity = 1;  // Image
  // Text: the measured box is `frame`; it was measured (and is drawn) wrapped at
  // `wrapWidth` in at most `lineLimit` lines, ending in an ellipsis when cut.
  std::string text;
  swiftui::Font font;
  coregraphics::CGFloat wrapWidth = 0;
  int lineLimit = 1;
};

struct CarScreenLayout {
  std::string templateClass;  // the visible template's class; empty with none
  coregraphics::CGSize size;  // points
  coregraphics::CGFloat scale = 1;
  bool dark = true;  // the light style only when the car asks for it
  std::vector<CarScreenElement> elements;

  std::vector<const CarScreenElement*> all(const std::string& role) const;
  // The n-th element with that role, or null.
  const CarScreenElement* find(const std::string& role, size_t n = 0) const;
  // The texts of the elements with that role, in order.
  std::vector<std::string> texts(const std::string& role) const;
};

CarScreenLayout layoutCarScreen(const CPInterfaceController& controller, const CPWindow& window,
                                swiftui::TextMeasurer& measurer);
// The layout's pixels: ceil(size × scale) a side; null when that is no bitmap.
coregraphics::CGImageRef renderCarScreen(const CarScreenLayout& layout);

// The screen as PNG, its texts measured with pango; an empty image (0 × 0, no bytes)
// when the window has no size a bitmap can take.
CarScreenImage drawCarScreen(const CPInterfaceController& controller, const CPWindow& window);
CarScreenImage drawCarScreen(const CPInterfaceController& controller, const CPWindow& window,
                             swiftui::TextMeasurer& measurer);

}  // namespace carplay
