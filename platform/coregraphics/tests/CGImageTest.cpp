/*
 * Tests the size checks on image creation, pixel read-back from both layouts, affine transform
 * arithmetic and the limits of bitmap contexts. Every image is built from zero-filled or literal
 * byte vectors, so only sizes, strides and layouts are under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/coregraphics/CGContext.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/coregraphics/CGImage.h"

using namespace coregraphics;

namespace {
std::shared_ptr<const CGDataProvider::Bytes> bytes(std::size_t n) {
  return std::make_shared<const CGDataProvider::Bytes>(n, 0);
}
}  // namespace

TEST(CGImageTest, CreateChecksThatTheBytesCoverEveryRow) {
  struct Case { std::size_t width, height, bytesPerRow, length; bool made; };
  // Half of size_t's range: multiplying it by 4, or by the stride, overflows, so requiredLength
  // returns 0 and create refuses.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  for (const Case& c : {
           // Four pixels of 4 bytes fill a 16-byte row exactly, and 3 rows need 48 bytes. With
           // stride 12, 12/4 = 3 is less than 4, so that case is refused.
           Case{4, 3, 16, 48, true},
           Case{4, 3, 20, 56, true},    // padded rows; the last row need not carry its padding
           Case{4, 3, 20, 55, false},   // one byte short of the last pixel
           Case{4, 3, 12, 48, false},   // a row shorter than its pixels
           Case{0, 3, 16, 48, false},
           Case{4, 0, 16, 48, false},
           Case{huge, 2, huge, 64, false},  // sizes that overflow
           Case{1, huge, 4, 64, false},
       }) {
    // Labels any failure with the case's sizes, since all cases run inside a single test.
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " / " + std::to_string(c.bytesPerRow));
    auto image = CGImage::create(c.width, c.height, c.bytesPerRow, CGImagePixelFormat::RGBA, bytes(c.length));
    EXPECT_EQ(image != nullptr, c.made);
    if (image) {
      EXPECT_EQ(image->bitsPerPixel(), 32u);
      EXPECT_EQ(image->bitsPerComponent(), 8u);
      // The provider keeps the whole buffer, trailing bytes included, not just the required
      // length.
      EXPECT_EQ(image->dataProvider()->data().size(), c.length);
    }
  }
  // A null buffer is refused even when the sizes are valid.
  EXPECT_FALSE(CGImage::create(1, 1, 4, CGImagePixelFormat::RGBA, nullptr));
}

TEST(CGImageTest, PixelsReadBackStraightFromEitherLayout) {
  auto rgba = std::make_shared<const CGDataProvider::Bytes>(CGDataProvider::Bytes{10, 20, 30, 255, 200, 100, 50, 128});
  auto straight = CGImage::create(2, 1, 8, CGImagePixelFormat::RGBA, rgba);
  EXPECT_EQ(straight->rgbaAt(1, 0), (std::array<std::uint8_t, 4>{200, 100, 50, 128}));
  // The second pixel has alpha 128, which is enough to make the image non-opaque.
  EXPECT_FALSE(straight->isOpaque());

  // B, G, R, A premultiplied: (200, 100, 50) at alpha 128.
  auto bgra = std::make_shared<const CGDataProvider::Bytes>(
      CGDataProvider::Bytes{premultiply(50, 128), premultiply(100, 128), premultiply(200, 128), 128});
  auto premultiplied = CGImage::create(1, 1, 4, CGImagePixelFormat::BGRAPremultiplied, bgra);
  // Premultiplying and then unpremultiplying rounds twice, so each component comes back within 1.
  // For example, 50 at alpha 128 becomes 25, and (25·255 + 64)/128 gives 50 again.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(premultiplied->rgbaAt(0, 0)[c], straight->rgbaAt(1, 0)[c], 1);
  // A full component at alpha 127 stays 127: t = 255·127 + 128 = 32513, and (32513 + 127) >> 8 =
  // 127.
  EXPECT_EQ(premultiply(255, 127), 127);
  // Alpha 0 returns 0 before any division happens.
  EXPECT_EQ(unpremultiply(0, 0), 0);
}

TEST(CGImageTest, TransformsMapSizesAndConcatenateInOrder) {
  // A shear by tan(45°) horizontally in proportion to y: 100 x 50 becomes 150 x 50.
  const CGAffineTransform shear = CGAffineTransformMake(1, 0, std::tan(M_PI / 4), 1, 0, 0);
  const CGSize sheared = CGSizeApplyAffineTransform({100, 50}, shear);
  EXPECT_NEAR(sheared.width, 150, 1e-9);
  EXPECT_NEAR(sheared.height, 50, 1e-9);
  // Scale first, then move: (1, 1) → (2, 3) → (12, 3).
  const auto t = CGAffineTransformConcat(CGAffineTransformMakeScale(2, 3), CGAffineTransformMakeTranslation(10, 0));
  EXPECT_EQ(CGPointApplyAffineTransform({1, 1}, t), (CGPoint{12, 3}));
  // A size skips the translation, so the same transform only scales it to 2 × 3.
  EXPECT_EQ(CGSizeApplyAffineTransform({1, 1}, t), (CGSize{2, 3}));
  // Origin (10, 10) with size (-4, -2) spans x from 6 to 10 and y from 8 to 10.
  EXPECT_EQ((CGRect{{10, 10}, {-4, -2}}).standardized(), (CGRect{{6, 8}, {4, 2}}));
}

TEST(CGImageTest, BitmapContextsRefuseWhatTheyCannotHold) {
  // A zero width, a zero third argument, a fifth argument of 99 and a side above kCGBitmapMaxSide
  // are each refused.
  EXPECT_TRUE(CGContext::createBitmap(10, 10, 1, false));
  EXPECT_FALSE(CGContext::createBitmap(0, 10, 1, false));
  EXPECT_FALSE(CGContext::createBitmap(10, 10, 0, false));
  EXPECT_FALSE(CGContext::createBitmap(10, 10, 1, false, 99));
  EXPECT_FALSE(CGContext::createBitmap(kCGBitmapMaxSide + 1, 1, 1, false));
}
