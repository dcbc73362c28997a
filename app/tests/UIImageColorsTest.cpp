/*
 * Tests UIImageColors, which finds a background, primary, secondary and detail colour in a
 * picture. The tests drive each stage directly. The picture is shrunk to a working size for the
 * chosen quality, by area averaging of premultiplied BGRA pixels or by redrawing in a context.
 * Pixels are counted as packed decimal keys, and colours at or under a frequency threshold are
 * dropped. The background is chosen, and the other colours are then taken in order of frequency if
 * they contrast with it and are distinct from each other. Empty slots are filled with white on a
 * dark background and black on a light one. The encoded-data entry point must give the same
 * colours as the decoded picture. Helpers build synthetic pictures, and ScreenScale sets the
 * screen scale for one scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/UIImageColors.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/tests/ImageFixtures.h"

using namespace uiimagecolors;
using coregraphics::CGFloat;
using coregraphics::CGSize;
using image_fixtures::RGBA;
using image_fixtures::ScreenScale;
using uikit::UIColor;
using uikit::UIImage;

namespace {

// Fills the rows that a column's runs leave over.
constexpr RGBA kClear{0, 0, 0, 0};

// A picture `width` pixels wide, top to bottom: `count` rows of each colour in turn, then clear.
std::shared_ptr<UIImage> column(std::size_t height, const std::vector<std::pair<RGBA, std::size_t>>& runs,
                                std::size_t width = 1, CGFloat scale = 1) {
  // Runs are counted in pixel rows and every pixel in a row has the same colour. For example,
  // height 100 with runs {white, 6} and {blue, 2} gives 8 coloured rows followed by 92 clear ones.
  // resize also cuts the runs off if they add up to more than the height.
  std::vector<RGBA> rows;
  for (const auto& [colour, count] : runs) rows.insert(rows.end(), count, colour);
  rows.resize(height, kClear);
  return UIImage::imageWithCGImage(
      image_fixtures::rgbaImage(width, height, [&](std::size_t, std::size_t y) { return rows[y]; }), scale);
}

// Every pixel has the one colour, at the default image scale.
std::shared_ptr<UIImage> uniform(std::size_t width, std::size_t height, RGBA colour) {
  return UIImage::imageWithCGImage(
      image_fixtures::rgbaImage(width, height, [&](std::size_t, std::size_t) { return colour; }));
}

// Expected hex strings go through the same hexString as the code under test, so both round the
// same way; the arguments are 0–255 channel levels.
std::string hex(int r, int g, int b) {
  return UIImageColors::hexString(UIColor::colorWithRedGreenBlueAlpha(r / 255.0, g / 255.0, b / 255.0, 1));
}

// The same picture as the decoders give it: premultiplied BGRA.
std::shared_ptr<UIImage> bgraPicture(std::size_t width, std::size_t height,
                                     const std::function<RGBA(std::size_t, std::size_t)>& pixel) {
  // Rows are packed at width × 4 bytes in B, G, R, A order, with each colour channel premultiplied
  // by alpha. areaReducedCopy works only on this format: the RGBA case in the area test gets no
  // copy.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(width * height * 4);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const RGBA p = pixel(x, y);
      std::uint8_t* out = bytes->data() + (y * width + x) * 4;
      out[0] = coregraphics::premultiply(p[2], p[3]);
      out[1] = coregraphics::premultiply(p[1], p[3]);
      out[2] = coregraphics::premultiply(p[0], p[3]);
      out[3] = p[3];
    }
  return UIImage::imageWithCGImage(coregraphics::CGImage::create(
      width, height, width * 4, coregraphics::CGImagePixelFormat::BGRAPremultiplied, std::move(bytes)));
}

// The working copy as the drawing context redraws it.
coregraphics::CGImageRef redrawn(const UIImage& image, CGSize size) {
  uikit::UIGraphicsBeginImageContextWithOptions(size, false, 0);
  image.drawInRect(coregraphics::CGRect{{0, 0}, size});
  auto result = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return result ? result->CGImage() : nullptr;
}

// Every quality, from the smallest working copy to the full-size one.
const UIImageColorsQuality kQualities[] = {UIImageColorsQuality::lowest, UIImageColorsQuality::low,
                                           UIImageColorsQuality::high, UIImageColorsQuality::highest};

}  // namespace

class UIImageColorsTest : public quorvi_testing::TestEnvironment {};

// The raw values are 50, 100, 250 and 0. Only those exact numbers map back to a quality; 250.0001,
// negatives and NaN give an empty result.
TEST_F(UIImageColorsTest, QualitiesAndTheirRawValues) {
  struct Case { UIImageColorsQuality quality; double raw; };
  for (const Case& c : {Case{UIImageColorsQuality::lowest, 50}, Case{UIImageColorsQuality::low, 100},
                        Case{UIImageColorsQuality::high, 250}, Case{UIImageColorsQuality::highest, 0}}) {
    EXPECT_EQ(rawValue(c.quality), c.raw);
    EXPECT_EQ(UIImageColorsQualityFromRawValue(c.raw), c.quality);
  }
  for (double other : {200.0, 1.0, 250.0001, 49.9, -50.0, double(NAN)}) {
    EXPECT_FALSE(UIImageColorsQualityFromRawValue(other)) << other;
  }
}

// The longer side becomes the raw value and the shorter side keeps the aspect ratio: 3000 × 2000
// at high gives 250 × 166.67. Smaller pictures are enlarged, and highest (raw 0) keeps the size as
// it is.
TEST_F(UIImageColorsTest, WorkingSizeFitsTheLongerSide) {
  struct Case { CGSize size; UIImageColorsQuality quality; CGSize expected; };
  for (const Case& c : {Case{{3000, 2000}, UIImageColorsQuality::high, {250, 250 / 1.5}},
                        Case{{1000, 2000}, UIImageColorsQuality::low, {50, 100}},
                        Case{{640, 640}, UIImageColorsQuality::lowest, {50, 50}},
                        Case{{10, 20}, UIImageColorsQuality::high, {125, 250}},  // small images grow
                        Case{{3000, 2000}, UIImageColorsQuality::highest, {3000, 2000}}}) {
    const CGSize got = workingSize(c.size, c.quality);
    EXPECT_DOUBLE_EQ(got.width, c.expected.width);
    EXPECT_DOUBLE_EQ(got.height, c.expected.height);
  }
}

// 0.5 rounds up to 01 and 254.5 to FF, while 0.4 rounds down to 00. The constructor fills each hex
// field from its colour.
TEST_F(UIImageColorsTest, HexIsUpperCaseAndRoundsHalvesAwayFromZero) {
  EXPECT_EQ(hex(18, 17, 22), "#121116");
  EXPECT_EQ(hex(255, 0, 171), "#FF00AB");
  EXPECT_EQ(UIImageColors::hexString(UIColor::colorWithRedGreenBlueAlpha(0.5 / 255, 254.5 / 255, 0.4 / 255, 1)),
            "#01FF00");
  const UIImageColors colors(UIColor::colorWithRedGreenBlueAlpha(18 / 255.0, 17 / 255.0, 22 / 255.0, 1),
                             UIColor::whiteColor(), UIColor::blackColor(),
                             UIColor::colorWithRedGreenBlueAlpha(1, 0, 0, 1));
  EXPECT_EQ(colors.backgroundHex, "#121116");
  EXPECT_EQ(colors.primaryHex, "#FFFFFF");
  EXPECT_EQ(colors.secondaryHex, "#000000");
  EXPECT_EQ(colors.detailHex, "#FF0000");
}

// A key is r × 1,000,000 + g × 1,000 + b, so 128064032 splits into 128, 64 and 32.
TEST_F(UIImageColorsTest, PackedKeysAndTheColourTests) {
  EXPECT_EQ(packedKey(255, 255, 255), 255255255);
  EXPECT_EQ(redOf(128064032), 128);
  EXPECT_EQ(greenOf(128064032), 64);
  EXPECT_EQ(blueOf(128064032), 32);

  // Black or white: every channel above 232, or every channel below 23.
  EXPECT_TRUE(isBlackOrWhite(packedKey(233, 233, 233)));
  EXPECT_FALSE(isBlackOrWhite(packedKey(232, 255, 255)));
  EXPECT_TRUE(isBlackOrWhite(packedKey(22, 0, 22)));
  EXPECT_FALSE(isBlackOrWhite(packedKey(23, 0, 0)));

  // Grey 128 has luminance 128 and is light; its adjusted form is dark.
  EXPECT_FALSE(isDarkColor(packedKey(128, 128, 128)));
  EXPECT_TRUE(isDarkColor(packedKey(127, 127, 127)));
  // The lowest channels are raised to 85 % of the highest channel and the fraction is dropped: 128
  // × 0.85 = 108.8 gives 108, and 255 × 0.85 = 216.75 gives 216. Black and already saturated red
  // are left unchanged.
  EXPECT_EQ(withMinimumSaturation(packedKey(128, 128, 128), 0.15), packedKey(128, 108, 108));
  EXPECT_TRUE(isDarkColor(packedKey(128, 108, 108)));
  EXPECT_EQ(withMinimumSaturation(255255255, 0.15), packedKey(255, 216, 216));
  EXPECT_EQ(withMinimumSaturation(0, 0.15), 0);
  EXPECT_EQ(withMinimumSaturation(packedKey(255, 0, 0), 0.15), packedKey(255, 0, 0));
  // Pale colours keep their hue: green-, blue- and red-led.
  EXPECT_EQ(withMinimumSaturation(packedKey(100, 110, 105), 0.15), packedKey(93, 110, 101));
  EXPECT_EQ(withMinimumSaturation(packedKey(200, 190, 210), 0.15), packedKey(194, 178, 210));
  EXPECT_EQ(withMinimumSaturation(packedKey(220, 210, 215), 0.15), packedKey(220, 187, 203));

  // Contrast: a luminance ratio (each plus 12.75) of exactly 1.6 is not enough.
  EXPECT_FALSE(isContrastingColor(packedKey(20, 20, 20), packedKey(9, 46, 67)));
  EXPECT_FALSE(isContrastingColor(packedKey(9, 46, 67), packedKey(20, 20, 20)));
  EXPECT_TRUE(isContrastingColor(packedKey(20, 20, 20), packedKey(9, 46, 68)));
  EXPECT_FALSE(isContrastingColor(packedKey(90, 90, 90), packedKey(90, 90, 90)));

  // Distinct: a channel apart by more than 63.75, and not both near grey.
  EXPECT_TRUE(isDistinct(packedKey(0, 0, 0), packedKey(64, 10, 20)));
  EXPECT_FALSE(isDistinct(packedKey(0, 0, 0), packedKey(63, 10, 20)));
  EXPECT_FALSE(isDistinct(packedKey(0, 0, 0), packedKey(100, 100, 100)));
  EXPECT_FALSE(isDistinct(packedKey(10, 14, 5), packedKey(200, 205, 195)));
  EXPECT_TRUE(isDistinct(packedKey(0, 0, 0), packedKey(100, 50, 100)));
}

// A single colour becomes the background, and every other slot falls back: white after red or
// clear, black after white. Alpha 126 reads as clear, giving a black background, while alpha 127
// is counted (see the next test). The fallback colours are opaque.
TEST_F(UIImageColorsTest, UniformImagesAtEveryQualityOnAPhoneScreen) {
  ScreenScale screen(3);
  struct Case { const char* name; RGBA colour; std::string background, others; };
  for (const Case& c : {Case{"red", {255, 0, 0, 255}, "#FF0000", "#FFFFFF"},
                        Case{"white", {255, 255, 255, 255}, "#FFFFFF", "#000000"},
                        Case{"transparent", {0, 0, 0, 0}, "#000000", "#FFFFFF"},
                        Case{"nearly transparent", {255, 0, 0, 126}, "#000000", "#FFFFFF"}}) {
    // Square, so that every working copy is a whole number of pixels.
    const auto image = uniform(40, 40, c.colour);
    for (auto quality : kQualities) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rawValue(quality)));
      const auto colors = getColors(*image, quality);
      ASSERT_TRUE(colors);
      EXPECT_EQ(colors->backgroundHex, c.background);
      EXPECT_EQ(colors->primaryHex, c.others);
      EXPECT_EQ(colors->secondaryHex, c.others);
      EXPECT_EQ(colors->detailHex, c.others);
      EXPECT_EQ(UIImageColors::hexString(*colors->background), c.background);
      CGFloat alpha = 0;
      colors->primary->getRedGreenBlueAlpha(nullptr, nullptr, nullptr, &alpha);
      EXPECT_EQ(alpha, 1);
    }
  }
}

TEST_F(UIImageColorsTest, HalfTransparentPixelsCountWithTheirPremultipliedColour) {
  ScreenScale screen(1);
  // Alpha 127 is counted, as the context stores it: red premultiplied to 127.
  const auto colors = getColors(*uniform(4, 4, {255, 0, 0, 127}), UIImageColorsQuality::highest);
  ASSERT_TRUE(colors);
  EXPECT_EQ(colors->backgroundHex, hex(coregraphics::premultiply(255, 127), 0, 0));
}

// Near-white (240 in every channel) counts as black or white. Blue takes the background only when
// its count is more than 0.3 of near-white's: 3 of 10 is not enough, 4 of 10 is.
TEST_F(UIImageColorsTest, NearWhiteGivesWayToASaturatedColourAboveThreeTenths) {
  ScreenScale screen(1);
  // 100 pixels high, so a colour needs more than 1 pixel to be ranked.
  const RGBA nearWhite{240, 240, 240, 255}, blue{30, 60, 200, 255};
  struct Case { std::size_t blues; std::string background; };
  for (const Case& c : {Case{3, hex(240, 240, 240)}, Case{4, hex(30, 60, 200)}}) {
    SCOPED_TRACE(std::to_string(c.blues) + " blue against 10 near-white");
    const auto colors = getColors(*column(100, {{nearWhite, 10}, {blue, c.blues}}), UIImageColorsQuality::highest);
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->backgroundHex, c.background);
  }
}

TEST_F(UIImageColorsTest, AColourMustOccurMoreThanTheThresholdToBeRanked) {
  // T = pixel rows × 0.01: 1 for 100 rows, 2 for a 2x picture of 200 rows drawn at scale 2.
  // Each blue that is ranked has more than three tenths of the white's count.
  const RGBA white{255, 255, 255, 255}, blue{30, 60, 200, 255};
  struct Case { CGFloat scale; std::size_t whiteRows, blueRows; std::string background; };
  for (const Case& c : {Case{1, 6, 1, "#FFFFFF"}, Case{1, 6, 2, hex(30, 60, 200)},
                        Case{2, 6, 1, "#FFFFFF"},  // 2 pixels: exactly T
                        Case{2, 6, 2, hex(30, 60, 200)}}) {
    SCOPED_TRACE(std::to_string(c.blueRows) + " blue rows at scale " + std::to_string(c.scale));
    ScreenScale screen(c.scale);
    // The width in pixels equals the scale, so the image is always 1 × 100 points. At scale 2 one
    // pixel row of blue is 2 pixels, exactly T, and is not ranked; 2 rows make 4 pixels.
    const std::size_t width = static_cast<std::size_t>(c.scale);
    const auto image = column(100 * width, {{white, c.whiteRows}, {blue, c.blueRows}}, width, c.scale);
    ASSERT_EQ(image->size(), (CGSize{1, 100}));
    const auto colors = getColors(*image, UIImageColorsQuality::highest);
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->backgroundHex, c.background);
  }
}

TEST_F(UIImageColorsTest, ChoosesContrastingDistinctColoursInOrderOfFrequency) {
  ScreenScale screen(1);
  const RGBA navy{20, 30, 90, 255}, yellow{250, 220, 40, 255}, paleYellow{240, 230, 90, 255},
      cyan{80, 230, 240, 255}, pink{250, 150, 200, 255}, darkRed{100, 20, 20, 255}, orange{255, 140, 0, 255};
  // Dark background: dark red is left out; pale yellow is too close to yellow; orange comes after detail.
  const auto colors = getColors(*column(300, {{navy, 100},
                                              {yellow, 40},
                                              {darkRed, 35},
                                              {paleYellow, 30},
                                              {cyan, 20},
                                              {pink, 15},
                                              {orange, 10}}),
                                UIImageColorsQuality::highest);
  ASSERT_TRUE(colors);
  // Pale yellow differs from yellow by 10, 10 and 50, none over 63.75, so it is skipped. Cyan and
  // pink fill the next slots, leaving orange out.
  EXPECT_EQ(colors->backgroundHex, hex(20, 30, 90));
  EXPECT_EQ(colors->primaryHex, hex(250, 220, 40));
  EXPECT_EQ(colors->secondaryHex, hex(80, 230, 240));
  EXPECT_EQ(colors->detailHex, hex(250, 150, 200));

  // Only one colour to choose: the empty slots are white on a dark background.
  const auto sparse = getColors(*column(300, {{navy, 100}, {yellow, 40}}), UIImageColorsQuality::highest);
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->primaryHex, hex(250, 220, 40));
  EXPECT_EQ(sparse->secondaryHex, "#FFFFFF");
  EXPECT_EQ(sparse->detailHex, "#FFFFFF");
}

TEST_F(UIImageColorsTest, OnALightBackgroundADarkColourWithoutContrastIsPassedOver) {
  ScreenScale screen(1);
  // Sand (230, 200, 50) against burnt orange (200, 100, 50): luminance ratio just under 1.6.
  const RGBA sand{230, 200, 50, 255}, burnt{200, 100, 50, 255}, blue{30, 60, 150, 255};
  // Sand has luminance 195.55 and burnt orange 117.65: 208.3 / 130.4 ≈ 1.597, under 1.6. Burnt
  // orange is skipped even though it is more frequent than blue.
  ASSERT_FALSE(isContrastingColor(packedKey(230, 200, 50), packedKey(200, 100, 50)));
  const auto colors = getColors(*column(200, {{sand, 100}, {burnt, 40}, {blue, 20}}), UIImageColorsQuality::highest);
  ASSERT_TRUE(colors);
  EXPECT_EQ(colors->backgroundHex, hex(230, 200, 50));
  EXPECT_EQ(colors->primaryHex, hex(30, 60, 150));
  EXPECT_EQ(colors->secondaryHex, "#000000");  // light background: the empty slots are black
  EXPECT_EQ(colors->detailHex, "#000000");
}

TEST_F(UIImageColorsTest, PaddedRowsReadLikePackedOnes) {
  ScreenScale screen(1);
  auto pixel = [](std::size_t x, std::size_t y) -> RGBA {
    return {std::uint8_t(x < 3 ? 250 : 20), std::uint8_t(y < 4 ? 220 : 30), 90, 255};
  };
  // Padding of opaque green in every row: it must count for nothing.
  const auto padded = UIImage::imageWithCGImage(image_fixtures::rgbaImage(7, 9, pixel, 36));
  const auto packed = UIImage::imageWithCGImage(image_fixtures::rgbaImage(7, 9, pixel));
  for (auto quality : kQualities) {
    SCOPED_TRACE(rawValue(quality));
    const auto a = getColors(*padded, quality), b = getColors(*packed, quality);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->backgroundHex, b->backgroundHex);
    EXPECT_EQ(a->primaryHex, b->primaryHex);
    EXPECT_EQ(a->secondaryHex, b->secondaryHex);
    EXPECT_EQ(a->detailHex, b->detailHex);
    for (const auto* h : {&a->backgroundHex, &a->primaryHex, &a->secondaryHex, &a->detailHex})
      EXPECT_NE(*h, "#00FF00");
  }
}

// A picture with no pixels gives no colours at every quality. Each call logs exactly one failure
// line and leaves no context pushed.
TEST_F(UIImageColorsTest, AnImageWithoutPixelsGivesNoColoursAndSaysWhy) {
  const UIImage empty;
  for (auto quality : kQualities) {
    SCOPED_TRACE(rawValue(quality));
    logs->clear();
    EXPECT_FALSE(getColors(empty, quality));
    EXPECT_EQ(logs->count("UIImageColors.resizeForUIImageColors failed: "
                          "UIGraphicsGetImageFromCurrentImageContext returned nil."),
              1u);
  }
  // The context stack is left as it was.
  EXPECT_FALSE(uikit::UIGraphicsGetCurrentContext());
  // A sliver whose working copy covers no whole pixel gives no colours, so the callers'
  // defaults apply rather than black and white; one that covers a pixel gives its own.
  ScreenScale screen(3);
  struct Sliver { std::size_t width, height; UIImageColorsQuality quality; bool colours; };
  // At scale 3: 4000 × 1 at high is 250 × 0.0625 points, 0.1875 pixels high, so it gives nothing.
  // 1 × 300 at lowest is 0.5 pixels wide, also nothing. 4000 × 12 is 2.25 pixels high, 2 × 300 is
  // 1 pixel wide, and highest keeps full size, so those three all give colours.
  for (const Sliver& s : {Sliver{4000, 1, UIImageColorsQuality::high, false},
                          Sliver{1, 300, UIImageColorsQuality::lowest, false},
                          Sliver{4000, 1, UIImageColorsQuality::highest, true},
                          Sliver{4000, 12, UIImageColorsQuality::high, true},
                          Sliver{2, 300, UIImageColorsQuality::lowest, true}}) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const auto colours = getColors(*uniform(s.width, s.height, {0, 0, 255, 255}), s.quality);
    ASSERT_EQ(bool(colours), s.colours);
    if (!colours) continue;
    EXPECT_EQ(colours->backgroundHex, "#0000FF");
    EXPECT_EQ(colours->primaryHex, "#FFFFFF");
  }
}

TEST_F(UIImageColorsTest, TheAsynchronousFormAnswersOnTheMainQueue) {
  ScreenScale screen(1);
  const auto image = uniform(10, 10, {255, 0, 0, 255});
  std::vector<std::optional<UIImageColors>> answers;
  bool onMain = false;
  // The callback must not run during the call. After the queues drain, both answers arrive on the
  // main queue, in the order the calls were made, and a failure comes back as an empty optional.
  getColors(image, UIImageColorsQuality::high, [&](std::optional<UIImageColors> colors) {
    onMain = dispatch::Queue::main()->isCurrent();
    answers.push_back(std::move(colors));
  });
  getColors(std::make_shared<UIImage>(), UIImageColorsQuality::high,
            [&](std::optional<UIImageColors> colors) { answers.push_back(std::move(colors)); });
  EXPECT_TRUE(answers.empty());
  runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(onMain);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->backgroundHex, getColors(*image, UIImageColorsQuality::high)->backgroundHex);
  EXPECT_FALSE(answers[1]);
}

// Each output pixel must be the mean of the source area its square covers, with partly covered
// pixels weighted by their share. Enlarging, or a source that is not premultiplied BGRA, gives no
// copy. Where likeTheRedraw is set, the copy must also match the context's own redraw byte for
// byte, within the allowed levels.
TEST_F(UIImageColorsTest, TheAreaReductionIsThePlainAverageOfEachPixelsArea) {
  auto photo = [](std::size_t w, std::size_t h) {
    return bgraPicture(w, h, [w, h](std::size_t x, std::size_t y) { return image_fixtures::photoPixel(x, y, w, h); });
  };
  // Half-transparent and clear bands: the averages are premultiplied, as the context's are.
  auto bands = [](std::size_t w, std::size_t h) {
    return bgraPicture(w, h, [](std::size_t x, std::size_t y) -> RGBA {
      if (y % 7 < 2) return {0, 0, 0, 0};
      return {std::uint8_t(x * 3), 200, std::uint8_t(y), std::uint8_t(y % 7 < 4 ? 128 : 255)};
    });
  };
  auto flat = [](std::size_t w, std::size_t h) { return bgraPicture(w, h, [](auto, auto) { return RGBA{90, 40, 200, 255}; }); };
  struct Case {
    const char* name;
    std::shared_ptr<UIImage> image;
    UIImageColorsQuality quality;
    CGFloat scale;
    bool reduced;
    bool likeTheRedraw;  // the context averages such a shrink by area too
    int levels;          // the largest difference allowed in any channel
  };
  const Case cases[] = {
      {"by two", photo(1500, 1000), UIImageColorsQuality::high, 3, true, true, 1},
      {"by 4/3", photo(1000, 1000), UIImageColorsQuality::high, 3, true, true, 1},
      {"by a fraction", photo(1100, 1100), UIImageColorsQuality::high, 3, true, true, 1},
      {"by sixteen", photo(1600, 800), UIImageColorsQuality::lowest, 2, true, true, 1},
      {"by twenty", photo(2000, 1000), UIImageColorsQuality::lowest, 2, true, false, 1},
      {"by sixty", photo(3000, 2000), UIImageColorsQuality::lowest, 1, true, false, 1},
      {"by 1.2", photo(900, 900), UIImageColorsQuality::high, 3, true, false, 1},
      {"ends inside a pixel", photo(1500, 1000), UIImageColorsQuality::high, 1, true, false, 1},
      {"with transparency", bands(1400, 700), UIImageColorsQuality::low, 3, true, true, 1},
      {"a flat colour stays exact", flat(1300, 1300), UIImageColorsQuality::low, 2, true, true, 0},
      {"a flat colour far reduced stays exact", flat(4000, 100), UIImageColorsQuality::lowest, 1, true, false, 0},
      {"grows", photo(600, 400), UIImageColorsQuality::high, 3, false, false, 0},
      {"is not premultiplied BGRA", uniform(1500, 1000, {1, 2, 3, 255}), UIImageColorsQuality::high, 3, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenScale screen(c.scale);
    const CGSize size = workingSize(c.image->size(), c.quality);
    const auto reduced = areaReducedCopy(*c.image, size);
    ASSERT_EQ(bool(reduced), c.reduced);
    if (!reduced) continue;
    // The reference: each channel's mean over the pixel's square, in doubles; a square
    // past the picture's edge counts that part as clear.
    const auto& source = *c.image->CGImage();
    // Source pixels per output pixel: 1500 wide at high and scale 3 is 250 points, or 750 pixels,
    // so sx is 2.
    const double sx = double(source.width()) / (size.width * c.scale);
    const double sy = double(source.height()) / (size.height * c.scale);
    // The size in pixels is rounded up, less 1e-6 so that floating error on a whole number does
    // not add a row. At scale 1, 1000 × 1000 / 1.5 gives 166.67, so there are 167 rows and the
    // last one ends inside a source pixel.
    ASSERT_EQ(reduced->width(), std::size_t(std::ceil(size.width * c.scale - 1e-6)));
    ASSERT_EQ(reduced->height(), std::size_t(std::ceil(size.height * c.scale - 1e-6)));
    int worst = 0;
    for (std::size_t i = 0; i < reduced->height(); ++i)
      for (std::size_t j = 0; j < reduced->width(); ++j) {
        // The square is clipped at the picture's edge, but the sum is still divided by the full sx
        // × sy, so the part past the edge counts as clear.
        const double y0 = i * sy, y1 = std::min(double(source.height()), (i + 1) * sy);
        const double x0 = j * sx, x1 = std::min(double(source.width()), (j + 1) * sx);
        double sum[4] = {0, 0, 0, 0};
        for (std::size_t y = std::size_t(y0); double(y) < y1; ++y)
          for (std::size_t x = std::size_t(x0); double(x) < x1; ++x) {
            // The overlap of source pixel (x, y) with the square, as a fraction of that source
            // pixel.
            const double share = (std::min(y1, y + 1.0) - std::max(y0, double(y))) *
                                 (std::min(x1, x + 1.0) - std::max(x0, double(x)));
            for (int k = 0; k < 4; ++k) sum[k] += share * source.row(y)[x * 4 + k];
          }
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, std::abs(int(reduced->row(i)[j * 4 + k]) - int(std::lround(sum[k] / (sx * sy)))));
      }
    EXPECT_LE(worst, c.levels);
    if (!c.likeTheRedraw) continue;
    const auto expected = redrawn(*c.image, size);
    ASSERT_TRUE(expected);
    ASSERT_EQ(reduced->width(), expected->width());
    ASSERT_EQ(reduced->height(), expected->height());
    ASSERT_EQ(reduced->pixelFormat(), expected->pixelFormat());
    worst = 0;
    for (std::size_t y = 0; y < reduced->height(); ++y)
      for (std::size_t i = 0; i < reduced->width() * 4; ++i)
        worst = std::max(worst, std::abs(int(reduced->row(y)[i]) - int(expected->row(y)[i])));
    EXPECT_LE(worst, c.levels);
  }
}

TEST_F(UIImageColorsTest, ALargePictureCountsLikeASmallOne) {
  // Over four million pixels the colours are counted in a table of every colour; the
  // same proportions in a small picture are counted by sorting. Both agree.
  ScreenScale screen(1);
  const RGBA navy{20, 30, 90, 255}, yellow{250, 220, 40, 255}, cyan{80, 230, 240, 255};
  auto blocks = [&](std::size_t w, std::size_t h) {
    // Rows split 60 % navy, 25 % yellow and 15 % cyan. 2100 × 2000 is 4.2 million pixels and 210 ×
    // 2000 is 420,000, so the two sizes take the two counting methods.
    return bgraPicture(w, h, [&, h](std::size_t, std::size_t y) { return y < h * 6 / 10 ? navy : y < h * 85 / 100 ? yellow : cyan; });
  };
  for (std::size_t side : {2100, 210}) {
    SCOPED_TRACE(side);
    const auto colors = getColors(*blocks(side, 2000), UIImageColorsQuality::highest);
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->backgroundHex, hex(20, 30, 90));
    EXPECT_EQ(colors->primaryHex, hex(250, 220, 40));
    EXPECT_EQ(colors->secondaryHex, hex(80, 230, 240));
    // Only two colours besides the background are chosen, so detail falls back to white on navy.
    EXPECT_EQ(colors->detailHex, "#FFFFFF");
  }
}

TEST_F(UIImageColorsTest, EncodedPicturesGiveTheColoursOfTheirDecodedPictures) {
  // Fed row by row (in bands, pass by pass, turned upright at the end) the working copy
  // is the one made from the whole decoded picture, so the colours are the same.
  const char* files[] = {"smooth-1500-orientation-6.jpg", "smooth-1500.webp", "interlaced-3000.png",
                         "progressive-420-3000.jpg",      "one-colour-33000.png", "bmp-32-alpha.bmp",
                         "tiff-orientation-6.tif",        "animated.gif"};
  std::vector<std::pair<std::string, foundation::NSData>> pictures;
  for (const char* file : files) {
    auto bytes = foundation::NSFileManager::contentsAtPath(std::string(IMAGE_FIXTURES) + "/" + file);
    ASSERT_TRUE(bytes) << file;
    pictures.emplace_back(file, std::move(*bytes));
  }
  // The photo's orientation tag (big-endian SHORT 0x0112 in IFD0) set to each value: every
  // way of turning, on a working copy whose height ends inside a pixel at scale 1.
  const foundation::NSData photo = pictures.front().second;
  std::size_t tag = 0;
  // Finds the orientation entry: tag 01 12 followed by type 00 03 (SHORT). A tag of 0 means not
  // found. In a big-endian 12-byte entry the SHORT value's low byte is at offset 9.
  for (std::size_t i = 0; i + 10 <= photo.size() && !tag; ++i)
    if (photo[i] == 0x01 && photo[i + 1] == 0x12 && photo[i + 2] == 0x00 && photo[i + 3] == 0x03) tag = i;
  ASSERT_NE(tag, 0u);
  for (std::uint8_t orientation = 1; orientation <= 8; ++orientation) {
    foundation::NSData turned = photo;
    turned[tag + 9] = orientation;
    pictures.emplace_back("orientation " + std::to_string(orientation), std::move(turned));
  }
  // For each file, scale and quality, the encoded path and the decoded picture must both fail or
  // both give the same four colours.
  for (const auto& [file, data] : pictures) {
    const foundation::NSData* bytes = &data;
    auto image = UIImage::imageWithData(*bytes, {1, 200'000'000});
    ASSERT_TRUE(image) << file;
    for (CGFloat scale : {1.0, 3.0})
      for (auto quality : {UIImageColorsQuality::lowest, UIImageColorsQuality::high}) {
        SCOPED_TRACE(file + " at " + std::to_string(rawValue(quality)) + ", scale " + std::to_string(scale));
        ScreenScale screen(scale);
        const auto expected = getColors(*image, quality);
        const auto colours = getColorsOfImageData(bytes->data(), bytes->size(), quality, 200'000'000);
        ASSERT_EQ(bool(colours), bool(expected));
        if (!colours) continue;
        EXPECT_EQ(colours->backgroundHex, expected->backgroundHex);
        EXPECT_EQ(colours->primaryHex, expected->primaryHex);
        EXPECT_EQ(colours->secondaryHex, expected->secondaryHex);
        EXPECT_EQ(colours->detailHex, expected->detailHex);
      }
  }
}

TEST_F(UIImageColorsTest, EncodedPicturesHaveTheirOwnColoursUprightAndWithinTheirLimits) {
  ScreenScale screen(3);
  auto colours = [](const char* file, std::size_t maxPixels = 200'000'000, std::size_t coefficients = 0) {
    const auto bytes = foundation::NSFileManager::contentsAtPath(std::string(IMAGE_FIXTURES) + "/" + file);
    EXPECT_TRUE(bytes) << file;
    return getColorsOfImageData(bytes->data(), bytes->size(), UIImageColorsQuality::high, maxPixels, coefficients);
  };
  // Wider than any drawing surface: its colour all the same.
  const auto wide = colours("one-colour-33000.png");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->backgroundHex, "#1E6EC8");
  EXPECT_EQ(wide->primaryHex, "#FFFFFF");
  for (const char* file : {"one-colour.bmp", "one-colour.tif"}) {
    const auto one = colours(file);
    ASSERT_TRUE(one) << file;
    EXPECT_EQ(one->backgroundHex, "#1E6EC8") << file;
  }
  // The pixel cap, and the coefficients of a progressive JPEG (27 MB in 4:2:0, 54 MB in
  // 4:4:4 at 3000 x 3000).
  EXPECT_FALSE(colours("one-colour-33000.png", 33000 * 200 - 1));
  EXPECT_TRUE(colours("progressive-420-3000.jpg"));
  EXPECT_TRUE(colours("progressive-444-3000.jpg"));
  // A coefficient budget of 40 million lies between the 27 MB and 54 MB that the two progressive
  // JPEGs need, so only the 4:4:4 one is refused.
  EXPECT_FALSE(colours("progressive-444-3000.jpg", 200'000'000, 40'000'000));
  const std::string text = "not a picture";
  // Bytes that are not a picture give no colours rather than an error.
  EXPECT_FALSE(getColorsOfImageData(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                    UIImageColorsQuality::high, 1000));
}
