/*
 * Tests the drawing API built on a per-thread stack of bitmap contexts: Begin pushes a context,
 * drawing calls target the top one, GetImage snapshots it and End pops it. The `render` helper
 * wraps that Begin, draw, GetImage, End sequence, so most tests only supply drawing calls and
 * inspect the resulting pixels. The cases cover pixel sizes and scale, row padding, sizes that
 * yield no context but still pair with End, per-thread stacks, and fills at a scale. They also
 * cover opaque contexts, stretched and padded images, rounded clips, transforms and colour
 * components.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/tests/ImageFixtures.h"

using namespace uikit;
using coregraphics::CGImage;
using image_fixtures::RGBA;

namespace {

// Draws with `draw` into a fresh context and returns its image.
std::shared_ptr<UIImage> render(CGSize size, bool opaque, CGFloat scale, const std::function<void()>& draw) {
  // GetImage has to run before End, because End pops the context it would read from; when Begin
  // made no context, the image comes back null and callers assert on it.
  UIGraphicsBeginImageContextWithOptions(size, opaque, scale);
  draw();
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

}  // namespace

class UIGraphicsTest : public quorvi_testing::TestEnvironment {};

TEST_F(UIGraphicsTest, ContextHasRoundedUpPixelsPaddedRowsAndTheScreenScale) {
  // Scale 0 and a negative scale both fall back to this screen scale of 3, as the first and last
  // cases expect.
  image_fixtures::ScreenScale screen(3);
  struct Case { CGSize size; CGFloat scale; std::size_t width, height; CGFloat imageScale; };
  // Pixel counts are points times scale, rounded up: 250 x 166.67 at scale 3 gives 750 x 500; 0.2
  // x 5 at scale 2 gives 0.4, rounded up to 1, by 10; 4 x 4 at scale -1 takes the screen's 3 and
  // gives 12 x 12.
  for (const Case& c : {Case{{250, 250 / 1.5}, 0, 750, 500, 3}, Case{{10, 7}, 1, 10, 7, 1},
                        Case{{0.2, 5}, 2, 1, 10, 2}, Case{{4, 4}, -1, 12, 12, 3}}) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
    auto image = render(c.size, false, c.scale, [] {});
    ASSERT_TRUE(image);
    const CGImage& bitmap = *image->CGImage();
    EXPECT_EQ(bitmap.width(), c.width);
    EXPECT_EQ(bitmap.height(), c.height);
    EXPECT_EQ(image->scale(), c.imageScale);
    // Rows are padded to a multiple of 64 bytes, so bytesPerRow can exceed width times four.
    EXPECT_EQ(bitmap.bytesPerRow() % 64, 0u);
    EXPECT_GE(bitmap.bytesPerRow(), c.width * 4);
    EXPECT_EQ(bitmap.rgbaAt(0, 0), (RGBA{0, 0, 0, 0}));  // transparent until drawn
  }
  // Ten pixels of four bytes are 40 bytes, which round up to one 64-byte row.
  EXPECT_EQ(render({10, 7}, false, 1, [] {})->CGImage()->bytesPerRow(), 64u);
}

// Zero, negative, NaN, infinite and oversized sizes must give no context, yet each End must still
// pop only its own Begin, so the outer context survives.
TEST_F(UIGraphicsTest, ImpossibleSizesGiveNoContextButStayPaired) {
  UIGraphicsBeginImageContextWithOptions({8, 8}, false, 1);
  auto outer = UIGraphicsGetCurrentContext();
  ASSERT_TRUE(outer);
  for (CGSize size : {CGSize{0, 10}, CGSize{10, 0}, CGSize{-5, 5}, CGSize{NAN, 5}, CGSize{INFINITY, 1},
                      CGSize{40000, 1}, CGSize{20000, 20000}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    // Even though this Begin makes no context, the End below must undo exactly this Begin;
    // afterwards the outer 8 x 8 context has to be current again.
    UIGraphicsBeginImageContextWithOptions(size, false, 1);
    EXPECT_FALSE(UIGraphicsGetCurrentContext());
    EXPECT_FALSE(UIGraphicsGetImageFromCurrentImageContext());
    UIRectFill({{0, 0}, {1, 1}});  // nothing to draw into
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
  }
  // This End closes the outer context and leaves the stack empty.
  UIGraphicsEndImageContext();
  EXPECT_FALSE(UIGraphicsGetCurrentContext());
  UIGraphicsEndImageContext();  // an extra End on an empty stack is harmless
}

// A context begun on one thread must not be visible from another.
TEST_F(UIGraphicsTest, EachThreadHasItsOwnContextStack) {
  UIGraphicsBeginImageContext({4, 4});
  // The flag starts true, so the test passes only if the other thread actually runs and finds no
  // context.
  bool otherThreadSawOne = true;
  std::thread([&] { otherThreadSawOne = UIGraphicsGetCurrentContext() != nullptr; }).join();
  EXPECT_FALSE(otherThreadSawOne);
  UIGraphicsEndImageContext();
}

TEST_F(UIGraphicsTest, FillsInPointsAtTheContextScale) {
  auto image = render({4, 4}, false, 2, [] {
    UIColor::colorWithRedGreenBlueAlpha(1, 0, 0, 1).setFill();
    // One by two points at scale 2 cover pixels x 2..3 and y 2..5 of the 8 x 8 bitmap, which is
    // what the loop below checks.
    UIRectFill({{1, 1}, {1, 2}});
  });
  ASSERT_TRUE(image);
  const CGImage& bitmap = *image->CGImage();
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 4 && y >= 2 && y < 6;
      const RGBA expected = inside ? RGBA{255, 0, 0, 255} : RGBA{0, 0, 0, 0};
      EXPECT_EQ(bitmap.rgbaAt(x, y), expected) << x << "," << y;
    }
}

// An opaque context starts opaque black, and clearing it gives opaque black, not transparency.
TEST_F(UIGraphicsTest, OpaqueContextStartsBlackAndHasNoTransparency) {
  auto image = render({3, 3}, true, 1, [] {
    UIColor::colorWithRedGreenBlueAlpha(1, 1, 1, 0.5).setFill();
    UIRectFill({{0, 0}, {1, 3}});
    UIGraphicsGetCurrentContext()->clearRect({{2, 0}, {1, 3}});
  });
  ASSERT_TRUE(image);
  const CGImage& bitmap = *image->CGImage();
  EXPECT_TRUE(bitmap.isOpaque());
  // Half-transparent white over black gives 255 x 0.5 = 127.5, so 127 or 128 in red is accepted.
  EXPECT_NEAR(bitmap.rgbaAt(0, 1)[0], 128, 1);
  // This column is never drawn, so it keeps the opaque black starting fill.
  EXPECT_EQ(bitmap.rgbaAt(1, 1), (RGBA{0, 0, 0, 255}));
  EXPECT_EQ(bitmap.rgbaAt(2, 1), (RGBA{0, 0, 0, 255}));
}

TEST_F(UIGraphicsTest, DrawsImagesStretchedIntoTheirRectangleFromPaddedRows) {
  // Four colour quadrants of 20 x 10 pixels; each row padded with green that must never show.
  const RGBA quadrant[4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};
  // The trailing 8 is the row padding from the comment above; the lambda picks the quadrant from
  // the half each coordinate falls in.
  auto source = UIImage::imageWithCGImage(image_fixtures::rgbaImage(
      40, 20, [&](std::size_t x, std::size_t y) { return quadrant[(y >= 10 ? 2 : 0) + (x >= 20 ? 1 : 0)]; }, 8));
  // The first target shrinks the 40 x 20 source by half in both directions; the second stretches
  // it to double width at the same height.
  for (CGSize target : {CGSize{20, 10}, CGSize{80, 20}}) {
    SCOPED_TRACE(std::to_string(target.width) + " x " + std::to_string(target.height));
    // No scale is given to imageWithCGImage here, and the stretch is checked in output pixels of
    // the scale-1 context.
    auto image = render(target, false, 1, [&] { source->drawInRect({{0, 0}, target}); });
    ASSERT_TRUE(image);
    const CGImage& bitmap = *image->CGImage();
    const std::size_t w = bitmap.width(), h = bitmap.height();
    // Away from the seams every pixel is its quadrant's colour, right up to the edges.
    for (std::size_t y : {std::size_t{0}, h / 4, h / 2 - 2, h / 2 + 1, h - 1})
      for (std::size_t x : {std::size_t{0}, w / 4, w / 2 - 2, w / 2 + 1, w - 1}) {
        // Sample points stay two pixels away from the seams, where filtering may blend
        // neighbouring quadrants.
        const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
        EXPECT_EQ(bitmap.rgbaAt(x, y), quadrant[q]) << x << "," << y;
      }
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const RGBA p = bitmap.rgbaAt(x, y);
        // Only the green padding has strong green with weak red and blue; none of the four
        // quadrant colours matches that test.
        EXPECT_FALSE(p[1] > 100 && p[0] < 100 && p[2] < 100) << "padding shows at " << x << "," << y;
      }
  }

  // Drawn at its own size at a point.
  auto placed = render({50, 30}, false, 1, [&] { source->drawAtPoint({10, 10}); });
  // At its own 40 x 20 size, placed at (10, 10), the source covers x 10..49 and y 10..29, so (9,
  // 9) stays clear and (49, 29) is the source's bottom-right cyan pixel.
  EXPECT_EQ(placed->CGImage()->rgbaAt(9, 9)[3], 0);
  EXPECT_EQ(placed->CGImage()->rgbaAt(10, 10), quadrant[0]);
  EXPECT_EQ(placed->CGImage()->rgbaAt(49, 29), quadrant[3]);
}

TEST_F(UIGraphicsTest, ContextImagesDrawBackIntoContexts) {
  auto first = render({6, 6}, false, 2, [] {
    UIColor::colorWithRedGreenBlueAlpha(0, 0.5, 1, 1).setFill();
    UIRectFill({{0, 0}, {6, 6}});
  });
  ASSERT_TRUE(first);
  // A 6 x 6 point context at scale 2 holds 12 x 12 pixels, but its image reports its size in
  // points.
  EXPECT_EQ(first->size(), (CGSize{6, 6}));
  auto second = render(first->size(), false, 1, [&] { first->drawInRect({{0, 0}, first->size()}); });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->CGImage()->width(), 6u);
  // Drawing back at scale 1 gives 6 pixels; the 0.5 green becomes 127.5 and is expected to round
  // to 128.
  EXPECT_EQ(second->CGImage()->rgbaAt(3, 3), (RGBA{0, 128, 255, 255}));
}

TEST_F(UIGraphicsTest, RoundedClipLeavesTheCornersTransparent) {
  auto image = render({20, 20}, false, 1, [] {
    UIBezierPath::bezierPathWithRoundedRectCornerRadius({{0, 0}, {20, 20}}, 8).addClip();
    UIColor::whiteColor().setFill();
    UIRectFill({{0, 0}, {20, 20}});
  });
  const CGImage& bitmap = *image->CGImage();
  // With a radius of 8, the outermost corner pixels lie outside the arc; the middle of the top
  // edge lies on the straight part, inside the clip.
  EXPECT_EQ(bitmap.rgbaAt(0, 0)[3], 0);
  EXPECT_EQ(bitmap.rgbaAt(19, 19)[3], 0);
  EXPECT_EQ(bitmap.rgbaAt(10, 0), (RGBA{255, 255, 255, 255}));
  EXPECT_EQ(bitmap.rgbaAt(10, 10), (RGBA{255, 255, 255, 255}));
  // A radius over half the side makes a circle, not a failure.
  auto circle = render({20, 20}, false, 1, [] {
    UIColor::whiteColor().setFill();
    // With a radius of 100 on a 20-point square, the shape becomes a circle of radius 10 about
    // (10, 10); pixel (1, 1) is outside it and the centre is inside.
    UIBezierPath::bezierPathWithRoundedRectCornerRadius({{0, 0}, {20, 20}}, 100).fill();
  });
  EXPECT_EQ(circle->CGImage()->rgbaAt(1, 1)[3], 0);
  EXPECT_EQ(circle->CGImage()->rgbaAt(10, 10)[3], 255);
}

TEST_F(UIGraphicsTest, TransformsMoveWhatIsDrawnAndSingularOnesAreIgnored) {
  auto image = render({10, 10}, false, 1, [] {
    auto context = UIGraphicsGetCurrentContext();
    // Both this zero-scale concat and the zero x-scale below are singular; the expected pixels
    // show that drawing still lands, so neither transform took effect.
    context->concatCTM(coregraphics::CGAffineTransformMakeScale(0, 0));  // would ruin the context
    context->scaleCTM(0, 1);
    context->saveGState();
    context->translateCTM(5, 0);
    context->scaleCTM(2, 1);
    UIColor::blackColor().setFill();
    UIRectFill({{0, 0}, {2, 10}});  // x 5..9 once moved and stretched
    // Restoring drops the translate and the scale, so the one-point white fill lands at x 0; x 3
    // between the two fills stays clear.
    context->restoreGState();
    UIColor::whiteColor().setFill();
    UIRectFill({{0, 0}, {1, 10}});
  });
  const CGImage& bitmap = *image->CGImage();
  EXPECT_EQ(bitmap.rgbaAt(0, 5), (RGBA{255, 255, 255, 255}));
  EXPECT_EQ(bitmap.rgbaAt(3, 5)[3], 0);
  EXPECT_EQ(bitmap.rgbaAt(5, 5), (RGBA{0, 0, 0, 255}));
  EXPECT_EQ(bitmap.rgbaAt(8, 5), (RGBA{0, 0, 0, 255}));
  // The moved rectangle ends at x = 9, so pixel 9 stays clear.
  EXPECT_EQ(bitmap.rgbaAt(9, 5)[3], 0);
}

TEST_F(UIGraphicsTest, ColoursGiveBackTheirComponents) {
  const UIColor colour = UIColor::colorWithRedGreenBlueAlpha(0.1, 0.2, 0.3, 0.4);
  CGFloat r = 0, g = 0, b = 0, a = 0;
  // The components are expected back exactly as given, with no rounding to 8 bits.
  EXPECT_TRUE(colour.getRedGreenBlueAlpha(&r, &g, &b, &a));
  EXPECT_EQ(r, 0.1);
  EXPECT_EQ(g, 0.2);
  EXPECT_EQ(b, 0.3);
  EXPECT_EQ(a, 0.4);
  // Null pointers stand for components the caller does not want.
  EXPECT_TRUE(colour.getRedGreenBlueAlpha(nullptr, &g, nullptr, nullptr));
  // A white built from white and alpha compares equal to the named white.
  EXPECT_EQ(UIColor::colorWithWhiteAlpha(1, 1), UIColor::whiteColor());
  UIColor::whiteColor().setFill();  // no context: nothing happens
}
