// Pictures written by ImageMagick, exiftool and img2webp (fixtures/make_fixtures.sh),
// through the whole and the reduced decoders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NSFileManager.h"
#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/tests/ImageFixtures.h"

using namespace uikit;
using image_fixtures::RGBA;

namespace {

// Reads the file from the directory named by UIKIT_TEST_FIXTURES. A missing file records a
// non-fatal failure naming it and yields empty data, so the test fails later at the decode instead
// of stopping here.
NSData fixture(const std::string& name) {
  auto bytes = foundation::NSFileManager::contentsAtPath(std::string(UIKIT_TEST_FIXTURES) + "/" + name);
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or(NSData{});
}

// These are the quadrant colours of the fixture pictures when upright: red top left, green top
// right, blue bottom left and yellow bottom right, as the tables below expect.
constexpr RGBA kQuadRed{220, 30, 30, 255}, kQuadGreen{30, 200, 40, 255}, kQuadBlue{30, 40, 210, 255}, kQuadYellow{240, 220, 40, 255};

// Each channel within `tolerance`.
::testing::AssertionResult near(RGBA actual, RGBA expected, int tolerance) {
  // All four channels are compared, alpha included, each widened to int so the difference can go
  // negative. The first channel out of range fails and prints both colours. For example, (226, 30,
  // 30, 255) against kQuadRed with tolerance 12 passes, since the largest difference is 6.
  for (int c = 0; c < 4; ++c)
    if (std::abs(int(actual[c]) - int(expected[c])) > tolerance)
      return ::testing::AssertionFailure() << "(" << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2])
                                           << "," << int(actual[3]) << ") is not (" << int(expected[0]) << ","
                                           << int(expected[1]) << "," << int(expected[2]) << "," << int(expected[3])
                                           << ")";
  return ::testing::AssertionSuccess();
}

// Pairs a fixture file with the colours expected at its four corners after an upright decode.
// tolerance is the per-channel slack handed to near.
struct Picture {
  const char* file;
  RGBA topLeft, topRight, bottomLeft, bottomRight;
  int tolerance;
};

// Yellow at alpha 128 is the bottom-right quadrant of the fixtures that carry alpha.
const RGBA kHalfYellow{240, 220, 40, 128};
// gray() of each quadrant as ImageMagick wrote it.
const RGBA kGreyRed{70, 70, 70, 255}, kGreyGreen{152, 152, 152, 255}, kGreyBlue{50, 50, 50, 255},
    kGreyYellow{211, 211, 211, 255};

// Every file here must decode to 48 × 32 with the same quadrants, whatever its stored orientation
// or format. The JPEGs get 12 of slack for lossy compression and the alpha files get 2; the rest
// must match exactly. tiff-grey expects the grey value of each quadrant instead of its colour.
const Picture kUpright48x32[] = {
    {"orientation-1.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"orientation-2.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"orientation-3.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"orientation-4.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"orientation-5.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"orientation-6.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"orientation-7.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"orientation-8.jpg", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 12},
    {"bmp-24.bmp", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"bmp-32-alpha.bmp", kQuadRed, kQuadGreen, kQuadBlue, kHalfYellow, 2},
    {"bmp-8-palette.bmp", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"bmp-top-down.bmp", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"tiff-rgb.tif", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"tiff-rgba.tif", kQuadRed, kQuadGreen, kQuadBlue, kHalfYellow, 2},
    {"tiff-grey.tif", kGreyRed, kGreyGreen, kGreyBlue, kGreyYellow, 0},
    {"tiff-lzw.tif", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"tiff-two-pages.tif", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"tiff-orientation-6.tif", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"animated.gif", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
    {"animated.webp", kQuadRed, kQuadGreen, kQuadBlue, kQuadYellow, 0},
};

// Samples the outermost pixels, so the image must be at least 1 × 1; w - 1 and h - 1 are unsigned
// and would wrap on an empty image.
void expectCorners(const coregraphics::CGImage& image, const Picture& p) {
  const std::size_t w = image.width(), h = image.height();
  EXPECT_TRUE(near(image.rgbaAt(0, 0), p.topLeft, p.tolerance)) << "top left";
  EXPECT_TRUE(near(image.rgbaAt(w - 1, 0), p.topRight, p.tolerance)) << "top right";
  EXPECT_TRUE(near(image.rgbaAt(0, h - 1), p.bottomLeft, p.tolerance)) << "bottom left";
  EXPECT_TRUE(near(image.rgbaAt(w - 1, h - 1), p.bottomRight, p.tolerance)) << "bottom right";
}

}  // namespace

TEST(ImageFileFixturesTest, EveryPictureIsUprightWholeAndReduced) {
  for (const Picture& p : kUpright48x32) {
    SCOPED_TRACE(p.file);
    const NSData bytes = fixture(p.file);
    std::optional<foundation::NSError> error;
    // Empty options ask for the picture at its full size.
    auto whole = UIImage::imageWithData(bytes, {}, &error);
    ASSERT_TRUE(whole) << (error ? error->localizedDescription() : "");
    // ASSERT stops the test at the first wrong size, because the corners would otherwise be read
    // from the wrong places.
    ASSERT_EQ(whole->CGImage()->width(), 48u);
    ASSERT_EQ(whole->CGImage()->height(), 32u);
    expectCorners(*whole->CGImage(), p);

    // Half the size: the shorter side fills 16 pixels.
    UIImageThumbnailOptions options;
    // Filling 16 pixels on the 32-pixel side halves the picture, so the width becomes 48 × 16 / 32
    // = 24.
    options.size.fillSide = 16;
    auto reduced = UIImage::thumbnailWithData(bytes, options, &error);
    ASSERT_TRUE(reduced) << (error ? error->localizedDescription() : "");
    ASSERT_EQ(reduced->CGImage()->width(), 24u);
    ASSERT_EQ(reduced->CGImage()->height(), 16u);
    expectCorners(*reduced->CGImage(), p);
  }
}

TEST(ImageFileFixturesTest, OrientationTagsThatSayNothingLeaveThePixelsAsStored) {
  // The tag's own bytes in orientation-6.jpg (a SHORT of value 6 in IFD0) changed: value 0
  // or 9, a count of zero, another type; and an APP1 segment cut short inside its directory.
  const NSData original = fixture("orientation-6.jpg");
  // Scans for the byte sequence 0x01 0x12 0x00 0x03. The bound i + 12 keeps a whole 12-byte
  // directory entry inside the data. A return of 0 means not found, since a JPEG opens with its
  // start marker and the tag cannot sit at offset 0.
  auto tagAt = [&]() -> std::size_t {
    for (std::size_t i = 0; i + 12 <= original.size(); ++i)
      if (original[i] == 0x01 && original[i + 1] == 0x12 && original[i + 2] == 0x00 && original[i + 3] == 0x03)
        return i;  // big-endian tag 0x0112, type SHORT
    return 0;
  }();
  ASSERT_NE(tagAt, 0u) << "exiftool writes Motorola byte order";
  struct Damage {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
  };
  // In a big-endian directory entry, the tag fills bytes 0–1, the type 2–3, the count 4–7 and a
  // SHORT value 8–9. So +9 is the low byte of the value, +7 the low byte of the count and +3 the
  // low byte of the type (4 is LONG).
  for (const Damage& d : {Damage{"orientation 0", tagAt + 9, 0}, Damage{"orientation 9", tagAt + 9, 9},
                          Damage{"count 0", tagAt + 7, 0}, Damage{"type LONG", tagAt + 3, 4}}) {
    SCOPED_TRACE(d.name);
    // Each damage starts from an unchanged copy, so only one byte differs from the original at a
    // time.
    NSData bytes = original;
    bytes[d.offset] = d.value;
    auto image = UIImage::imageWithData(bytes);
    ASSERT_TRUE(image);
    // Stored 32 x 48, the picture turned a quarter anticlockwise: green top left.
    EXPECT_EQ(image->CGImage()->width(), 32u);
    EXPECT_EQ(image->CGImage()->height(), 48u);
    EXPECT_TRUE(near(image->CGImage()->rgbaAt(0, 0), kQuadGreen, 12));
  }
  // A segment length of zero gives 1, the orientation that leaves pixels as stored.
  EXPECT_EQ(codec::exifOrientation(original.data(), 0), 1);
  const std::uint8_t shortSegment[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01};
  // A segment that is cut short inside its directory yields 1 instead of reading past its end.
  EXPECT_EQ(codec::exifOrientation(shortSegment, sizeof shortSegment), 1);
  const std::uint8_t wholeSegment[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01,
                                       3,   0,   1,   0,   0, 0, 8,   0,   0, 0, 0, 0, 0, 0};
  // The same bytes carried on to a full entry give 8, so the 1 above comes from the cut and not
  // from the header.
  EXPECT_EQ(codec::exifOrientation(wholeSegment, sizeof wholeSegment), 8);
}

TEST(ImageFileFixturesTest, WidgetCoversDecodeReduced) {
  // What the widget draws them at: the shorter side filling 429 pixels, a whole decode
  // allowed 4 megapixels.
  struct Cover {
    const char* file;
    std::size_t width, height;
    RGBA centre;
    int tolerance;
  };
  // Both progressive JPEGs share one expected colour with 6 of slack. one-colour-33000.png meets
  // the 4096 bound on its longer side, so its shorter side ends at 25 rather than 429.
  for (const Cover& c : {Cover{"progressive-444-3000.jpg", 429, 429, {120, 75, 110, 255}, 6},
                         Cover{"progressive-420-3000.jpg", 429, 429, {120, 75, 110, 255}, 6},
                         Cover{"interlaced-3000.png", 429, 429, kQuadYellow, 0},
                         Cover{"one-colour-33000.png", 4096, 25, {30, 110, 200, 255}, 0}}) {
    SCOPED_TRACE(c.file);
    UIImageThumbnailOptions options;
    // The shorter side fills 429, there is no fit target (0), and the longer side may be at most
    // 4096.
    options.size = {429, 0, 4096};
    options.maxSourcePixels = 100'000'000;
    options.maxWholeDecodePixels = 4'000'000;
    std::optional<foundation::NSError> error;
    auto image = UIImage::thumbnailWithData(fixture(c.file), options, &error);
    ASSERT_TRUE(image) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(image->CGImage()->width(), c.width);
    EXPECT_EQ(image->CGImage()->height(), c.height);
    // The interlaced picture's quadrants: yellow bottom right, red top left.
    const std::size_t x = c.file[0] == 'i' ? c.width - 1 : c.width / 2, y = c.file[0] == 'i' ? c.height - 1 : c.height / 2;
    EXPECT_TRUE(near(image->CGImage()->rgbaAt(x, y), c.centre, c.tolerance));
    if (c.file[0] == 'i') EXPECT_TRUE(near(image->CGImage()->rgbaAt(0, 0), kQuadRed, 0));
  }
}

TEST(ImageFileFixturesTest, TwoLargeProgressiveDecodesAtOnceBothFinish) {
  // Each needs more coefficient memory than the budget that any number may share: they
  // take the larger one in turn.
  const NSData bytes = fixture("progressive-444-3000.jpg");
  UIImageThumbnailOptions options;
  options.size = {429, 0, 4096};
  std::shared_ptr<UIImage> images[2];
  // The thread captures by reference; bytes and options are only read by both calls. join comes
  // before images is read, so the other thread's assignment is complete and visible.
  std::thread other([&] { images[1] = UIImage::thumbnailWithData(bytes, options); });
  images[0] = UIImage::thumbnailWithData(bytes, options);
  other.join();
  for (auto& image : images) {
    ASSERT_TRUE(image);
    EXPECT_EQ(image->CGImage()->width(), 429u);
  }
}

TEST(ImageFileFixturesTest, CapsAreCheckedFromTheHeaderAndErrorsNameTheFormats) {
  struct Refusal {
    const char* file;
    long long code;
  };
  for (const Refusal& r : {Refusal{"bmp-24.bmp", UIImageErrorTooLarge}, Refusal{"tiff-lzw.tif", UIImageErrorTooLarge},
                           Refusal{"orientation-6.jpg", UIImageErrorTooLarge}}) {
    SCOPED_TRACE(r.file);
    std::optional<foundation::NSError> error;
    // The limits allow 48 × 32 − 1 = 1535 pixels, one fewer than each of these pictures has, so
    // TooLarge must come from the dimensions alone.
    EXPECT_FALSE(UIImage::imageWithData(fixture(r.file), {1, 48 * 32 - 1}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, r.code);
  }
  // Cut short: damaged, never a part of a picture.
  for (const char* file : {"bmp-24.bmp", "tiff-rgb.tif", "tiff-lzw.tif"}) {
    SCOPED_TRACE(file);
    NSData bytes = fixture(file);
    // Halving keeps the header but cuts the pixel data. The decode must fail with Corrupt rather
    // than return a partly filled picture.
    bytes.resize(bytes.size() / 2);
    std::optional<foundation::NSError> error;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UIImage::imageWithData(bytes, {}, &error));
    // The codec libraries' own warnings must not reach stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the libraries keep quiet";
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorCorrupt) << error->localizedDescription();
  }
  std::optional<foundation::NSError> error;
  // The text starts with "BM", like a BMP, but parses as nothing. It must be reported as an
  // unknown format whose message names the formats.
  const std::string text = "BM is how this text starts";
  EXPECT_FALSE(UIImage::imageWithData(NSData(text.begin(), text.end()), {}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, UIImageErrorUnknownFormat);
  EXPECT_NE(error->localizedDescription().find("BMP or TIFF"), std::string::npos) << error->localizedDescription();
}
