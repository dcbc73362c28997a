#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/coregraphics/CGContext.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/TextLayout.h"

using namespace uikit;

namespace {
constexpr CGFloat kUnbounded = std::numeric_limits<CGFloat>::infinity();

std::string joined(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& line : lines) out += line.text;
  return out;
}
}  // namespace

class TextLayoutTest : public quorvi_testing::TestEnvironment {};

// Measured in points at scale 1 and drawn at the screen's scale, a text keeps its
// lines: at its own measured width it stays on one line, and narrower it breaks at
// the same places whatever the scale.
TEST_F(TextLayoutTest, TheSameLinesAtEveryScale) {
  const std::string texts[] = {
      "Songs for a long drive home tonight",
      "The quick brown fox jumps over the lazy dog",
      "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B \xE6\x99\xB4\xE5\xA4\xA9\xE3\x81\xAE\xE6\x97\xA5",  // 夜に駆ける 晴天の日
      "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B - YOASOBI",
  };
  for (const auto& text : texts)
    for (CGFloat size : {12.0, 16.0, 17.0, 23.0, 32.0})
      for (int weight : {400, 700}) {
        const TextLayoutStyle style{"DejaVu Sans", size, weight, TextLayoutAlignment::Left};
        const auto unwrapped = textLines(text, style, kUnbounded);
        ASSERT_EQ(unwrapped.size(), 1u) << text;
        const CGFloat measured = unwrapped[0].width;
        for (CGFloat width : {measured, measured * 0.6, measured * 0.34, 60.0}) {
          const auto atOne = textLines(text, style, width, 1);
          EXPECT_EQ(joined(atOne), text);
          if (width == measured) EXPECT_EQ(atOne.size(), 1u) << text << " at " << size << " pt";
          for (CGFloat scale : {2.0, 3.0}) {
            const auto scaled = textLines(text, style, width, scale);
            ASSERT_EQ(scaled.size(), atOne.size()) << text << " at " << size << " pt, width " << width << ", scale " << scale;
            for (std::size_t i = 0; i < scaled.size(); ++i) {
              EXPECT_EQ(scaled[i].text, atOne[i].text) << text << " at " << size << " pt, scale " << scale;
              EXPECT_NEAR(scaled[i].width, atOne[i].width, 1.0 / 1024) << text;
            }
          }
        }
      }
}

// The measured size is what the drawing inks: at scale 3 a layout made for the
// bitmap's context has its ink inside the size measured at scale 1.
TEST_F(TextLayoutTest, DrawnInkStaysWithinTheMeasuredSize) {
  const TextLayoutStyle style{"DejaVu Sans", 16, 400, TextLayoutAlignment::Left};
  const std::string text = "Songs for a long drive home";
  auto measuring = makeTextLayout(textMeasuringContext(), text, style, kUnbounded);
  const auto size = textLayoutSize(measuring.get());
  ASSERT_GT(size.width, 100);
  constexpr CGFloat kScale = 3;
  auto context = coregraphics::CGContext::createBitmap(std::size_t(std::ceil(size.width + 20) * kScale),
                                                       std::size_t(std::ceil(size.height + 20) * kScale), kScale, false);
  cairo_t* cr = context->cairoContext();
  auto layout = makeTextLayout(cr, text, style, std::ceil(size.width));
  ASSERT_EQ(textLayoutLines(layout.get()).size(), 1u);
  drawTextLayout(cr, layout.get(), {10, 10}, {0, 0, 0, 1});
  auto image = context->makeImage();
  int first = -1, last = -1, top = -1, bottom = -1;
  for (std::size_t y = 0; y < image->height(); ++y)
    for (std::size_t x = 0; x < image->width(); ++x)
      if (image->rgbaAt(x, y)[3] > 0) {
        if (first < 0 || int(x) < first) first = int(x);
        last = std::max(last, int(x));
        if (top < 0) top = int(y);
        bottom = int(y);
      }
  ASSERT_GE(first, 0);
  EXPECT_GE(first, 10 * kScale - 1);
  EXPECT_LE(last, (10 + size.width) * kScale + 1);
  EXPECT_GT(last, (10 + size.width - 3) * kScale);  // the last word is there
  EXPECT_GE(top, 10 * kScale - 1);
  EXPECT_LE(bottom, (10 + size.height) * kScale + 1);
}
