/*
 * Checks the layout engine against a measurer with exact arithmetic, so every expected frame can
 * be worked out by hand. The tests cover spacers in stacks, padding and frame alignment, wrapping
 * under a line limit, fitting and filling images, link hit testing, the drawing order of clips and
 * backgrounds, and the pango measurer's font fallback. Each test builds a view tree, lays it out
 * at a root size, and reads placed frames through findAll or pixels from a rendered bitmap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/coregraphics/CGContext.h"
#include "platform/swiftui/Layout.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"

using namespace swiftui;

namespace {
// Each character is half the font size wide; a line is the font size high.
class FixedMeasurer : public TextMeasurer {
 public:
  // Counts bytes, not characters. Example: "abcdefghij" at size 10 under a 20-point width: full
  // width 50 > 20, 4 characters per line, ceil(10 / 4) = 3 lines, capped at 2 by the limit, giving
  // 20 x 20. An infinite width always returns a single line.
  CGSize measure(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) override {
    CGFloat charWidth = font.size / 2;
    CGFloat full = charWidth * static_cast<CGFloat>(text.size());
    if (full <= maxWidth) return {full, font.size};
    int perLine = std::max(1, static_cast<int>(maxWidth / charWidth));
    int lines = static_cast<int>((text.size() + perLine - 1) / perLine);
    if (lineLimit > 0) lines = std::min(lines, lineLimit);
    return {charWidth * perLine, font.size * lines};
  }
};

// A bitmap of w x h pixels filled red at scale 1, wrapped as an image.
std::shared_ptr<uikit::UIImage> solidImage(int w, int h) {
  auto context = coregraphics::CGContext::createBitmap(w, h, 1, true);
  context->setFillColor({1, 0, 0, 1});
  context->fillRect({{0, 0}, {CGFloat(w), CGFloat(h)}});
  return uikit::UIImage::imageWithCGImage(context->makeImage(), 1);
}

class LayoutTest : public quorvi_testing::TestEnvironment {
 protected:
  FixedMeasurer measurer;
  LayoutEngine engine{measurer};
};
}  // namespace

TEST_F(LayoutTest, StackGivesSpacersWhatIsLeftAfterFixedChildren) {
  // The fixed children take 20 points each (the rectangle, and "abcd" at 5 per character), leaving
  // 100 - 40 = 60 for the spacer, so the rectangle starts at x 60 and the text at x 80. The stack
  // is as high as its tallest child (30), and the top-aligned text shares its top at y 10.
  auto root = HStack(VerticalAlignment::top, 0,
                     {Spacer(), Rectangle().frame(20.0, 30.0), Text("abcd").font(Font{"", 10})})
                  .frame(100.0, 50.0);
  auto placed = engine.layout(root, {100, 50});
  auto shapes = findAll(placed, NodeKind::shape);
  auto texts = findAll(placed, NodeKind::text);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0]->frame, (CGRect{{60, 10}, {20, 30}}));  // the stack is centred in the frame: (50-30)/2
  EXPECT_EQ(texts[0]->frame, (CGRect{{80, 10}, {20, 10}}));
  auto spacers = findAll(placed, NodeKind::spacer);
  EXPECT_EQ(spacers[0]->frame.size.width, 60);
}

TEST_F(LayoutTest, PaddingFramesAndAlignment) {
  auto root = Rectangle()
                  .frame(10.0, 10.0)
                  .padding({1, 2, 3, 4})
                  .frame(100.0, 40.0, Alignment::leading());
  auto placed = engine.layout(root, {100, 40});
  auto shape = findAll(placed, NodeKind::shape)[0];
  // padded size 16 x 14, leading and vertically centred: y = (40 - 14) / 2 = 13, then the insets.
  EXPECT_EQ(shape->frame, (CGRect{{2, 14}, {10, 10}}));
  // The cap offers the text 30 points: "hello world" is 11 bytes at 5 each, or 55, so it wraps at
  // 6 characters per line and takes 6 x 5 = 30.
  auto flexible = Text("hello world").font(Font{"", 10}).maxFrame(30.0, infinity, Alignment::leading());
  auto placedText = engine.layout(VStack(HorizontalAlignment::leading, 0, {flexible}), {100, 40});
  EXPECT_EQ(findAll(placedText, NodeKind::text)[0]->frame.size.width, 30);
}

TEST_F(LayoutTest, TextWrapsWithinItsLineLimit) {
  // The line limit also reaches the text's environment, as checked below.
  auto root = Text("abcdefghij").font(Font{"", 10}).lineLimit(2).frame(20.0, 100.0);
  auto placed = engine.layout(root, {20, 100});
  auto text = findAll(placed, NodeKind::text)[0];
  EXPECT_EQ(text->frame.size, (CGSize{20, 20}));
  EXPECT_EQ(text->environment.lineLimit, 2);
}

TEST_F(LayoutTest, ResizableImagesFitOrFillTheirFrame) {
  auto image = solidImage(200, 100);
  // The image's aspect is 2:1. Filling 50 x 50 needs a height of 50, so 100 x 50 centred at x (50
  // - 100) / 2 = -25. Fitting gives 50 x 25 centred at y 12.5. Without resizable, the image keeps
  // its own size of 200 x 100.
  auto fill = engine.layout(Image(image).resizable().aspectRatio(ContentMode::fill).frame(50.0, 50.0), {50, 50});
  EXPECT_EQ(findAll(fill, NodeKind::image)[0]->frame, (CGRect{{-25, 0}, {100, 50}}));
  auto fit = engine.layout(Image(image).resizable().aspectRatio(ContentMode::fit).frame(50.0, 50.0), {50, 50});
  EXPECT_EQ(findAll(fit, NodeKind::image)[0]->frame, (CGRect{{0, 12.5}, {50, 25}}));
  auto fixed = engine.layout(Image(image).frame(50.0, 50.0), {50, 50});
  EXPECT_EQ(findAll(fixed, NodeKind::image)[0]->frame.size, (CGSize{200, 100}));
}

TEST_F(LayoutTest, TapsOpenTheTopmostLinkElseTheWidgetURL) {
  auto row = HStack(VerticalAlignment::center, 0,
                    {Link("quorvimusic://app/a", Rectangle().frame(50.0, 50.0)),
                     Link("not a url", Rectangle().frame(50.0, 50.0))});
  // "not a url" yields no link node, so a tap on the second rectangle falls through to the widget
  // URL.
  auto placed = engine.layout(row.frame(100.0, 50.0).widgetURL("quorvimusic://app"), {100, 50});
  EXPECT_EQ(hitTest(placed, {10, 10}), "quorvimusic://app/a");
  EXPECT_EQ(hitTest(placed, {60, 10}), "quorvimusic://app");  // the bad link draws without a link
  EXPECT_EQ(findAll(placed, NodeKind::link).size(), 1u);
  // Outside the view, or at a point that is not a number, a tap opens nothing.
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (CGPoint outside : {CGPoint{-1, 10}, CGPoint{100, 10}, CGPoint{10, 50}, CGPoint{10, -0.5}, CGPoint{nan, 10},
                          CGPoint{10, nan}, CGPoint{inf, 10}, CGPoint{-inf, -inf}})
    EXPECT_FALSE(hitTest(placed, outside)) << outside.x << "," << outside.y;
  // Points just inside the far edges still hit, while x 100 and y 50 above do not.
  EXPECT_EQ(hitTest(placed, {99.5, 49.5}), "quorvimusic://app");
}

TEST_F(LayoutTest, ClipsAndBackgroundsDrawInOrder) {
  // The background is offered the full 40 x 40, so its blue shows wherever the circle clip cuts
  // the red away: the centre stays red and the corner (1, 1) turns blue.
  auto root = Rectangle()
                  .foregroundColor({1, 0, 0, 1})
                  .frame(40.0, 40.0)
                  .clipShape(Shape{ShapeKind::circle})
                  .background(Rectangle().foregroundColor({0, 0, 1, 1}));
  auto placed = engine.layout(root, {40, 40});
  auto context = coregraphics::CGContext::createBitmap(40, 40, 1, false);
  render(placed, *context);
  auto image = context->makeImage();
  auto center = image->rgbaAt(20, 20);
  auto corner = image->rgbaAt(1, 1);
  EXPECT_EQ(center[0], 255);  // red inside the circle
  EXPECT_EQ(center[2], 0);
  EXPECT_EQ(corner[2], 255);  // blue background outside it
  EXPECT_EQ(corner[0], 0);
}

TEST_F(LayoutTest, MissingFontFallsBackAndIsReportedOnce) {
  PangoTextMeasurer pango;
  // An infinite width with a limit of 1 keeps each text on one line, so the longer text is wider.
  CGSize a = pango.measure("Quorvi", Font{"Satoshi Variable", 12, FontWeight::bold}, infinity, 1);
  CGSize b = pango.measure("Quorvi Quorvi", Font{"Satoshi Variable", 12, FontWeight::bold}, infinity, 1);
  EXPECT_GT(a.width, 0);
  EXPECT_GT(b.width, a.width);
  // One log is expected only when the system lacks the family; further measurements of it log
  // nothing more.
  EXPECT_EQ(logs->count("Font \"Satoshi Variable\" is not available"), resolveFontFamily("Satoshi Variable") == "Satoshi Variable" ? 0u : 1u);
  // Wrapped at the two-word width, three words need a second line, so the height grows past one
  // line.
  CGSize wrapped = pango.measure("Quorvi Quorvi Quorvi", Font{"Satoshi Variable", 12, FontWeight::bold}, b.width, 2);
  EXPECT_GT(wrapped.height, a.height);
}
