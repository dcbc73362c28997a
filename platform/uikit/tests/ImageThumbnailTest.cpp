/*
 * Checks how a thumbnail's pixel size is chosen, then decodes pictures written at test time into
 * the environment's home directory. The pictures come from the streamed PNG and JPEG writers, plus
 * a lossless WebP encoded in memory. The tests cover colour after reduction, premultiplied
 * averaging of alpha, the source-pixel and whole-decode caps, damaged and unknown data, and
 * pixel-for-pixel equality with the whole decoder at the picture's own size. A further test
 * reduces a decoded picture again through reduceImage. The fixture class turns a path, target and
 * the two caps into UIImageThumbnailOptions for each call.
 */
#include <gtest/gtest.h>
#include <webp/encode.h>

#include "platform/foundation/NSFileManager.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/ImageThumbnail.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/tests/StreamedImageFixtures.h"

#include <functional>
#include <optional>

using uikit::codec::PixelSize;
using uikit::codec::ThumbnailSize;
using uikit::codec::thumbnailPixelSize;
using Pixel = std::array<std::uint8_t, 4>;

// ThumbnailSize is read here as (shorter side to fill, longer side to fit, bound on the longer
// side), with 0 meaning none. The result takes the larger of the fill and fit sizes, bounds the
// longer side, and never exceeds the picture.
TEST(ImageThumbnailTest, TheReducedSizeFillsFitsAndIsBounded) {
  struct Case { PixelSize image; ThumbnailSize target; PixelSize size; };
  // For 6000 × 4000, filling 429 gives about 644 × 429 and fitting 750 gives 750 × 500; the larger
  // wins. For the 1000 × 33000 banner, bounding to 4096 gives 1000 × 4096 / 33000 ≈ 124.1, which
  // the expected value rounds up to 125. For 8000 × 1, the picture is kept at its height of 1 and
  // the width is bounded to 4096.
  const Case cases[] = {
      {{6000, 4000}, {429, 750, 4096}, {750, 500}},       // the colours' working copy needs the longer side
      {{4000, 6000}, {429, 750, 4096}, {500, 750}},
      {{3000, 3000}, {429, 750, 4096}, {750, 750}},
      {{1000, 33000}, {429, 750, 4096}, {125, 4096}},     // a banner: the longer side is bounded
      {{33000, 1000}, {429, 0, 0}, {14157, 429}},         // the shorter side fills the square
      {{600, 400}, {429, 750, 4096}, {600, 400}},         // never larger than the picture
      {{8000, 1}, {429, 750, 4096}, {4096, 1}},
      {{5000, 5000}, {0, 0, 0}, {5000, 5000}},            // no target: its own size
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thumbnailPixelSize(c.image, c.target), c.size) << c.image.width << " x " << c.image.height;
  }
}

class ImageThumbnailDecodingTest : public quorvi_testing::TestEnvironment {
 protected:
  // By default the source may have 100 million pixels and a whole decode 4 million. error may be
  // null when the caller does not want it.
  std::shared_ptr<uikit::UIImage> thumbnail(const std::string& path, ThumbnailSize size, std::size_t maxSource = 100'000'000,
                                            std::size_t maxWhole = 4'000'000,
                                            std::optional<foundation::NSError>* error = nullptr) {
    auto data = foundation::NSFileManager::contentsAtPath(path);
    // An unreadable file returns null without touching error, so it looks like a failed decode.
    if (!data) return nullptr;
    uikit::UIImageThumbnailOptions options;
    options.size = size;
    options.maxSourcePixels = maxSource;
    options.maxWholeDecodePixels = maxWhole;
    return uikit::UIImage::thumbnailWithData(*data, options, error);
  }
  static Pixel at(const uikit::UIImage& image, std::size_t x, std::size_t y) { return image.CGImage()->rgbaAt(x, y); }
};

// Left half red, right half blue: a reduction keeps the halves and averages only the seam.
TEST_F(ImageThumbnailDecodingTest, EveryFormatReducesToTheSizeKeepingItsColours) {
  // With target {100, 300, 4096}, fitting 300 on the 2400 side wins over filling 100, giving 300 ×
  // 200, an eighth. The seam falls at x = 150, so x = 10 and x = 290 read pure halves.
  const std::size_t W = 2400, H = 1600;
  auto halves = [](std::size_t x, std::size_t) { return x < 1200 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 255}; };
  struct Case { std::string name; std::function<bool(const std::string&)> write; int tolerance; };
  const Case cases[] = {
      {"rgba8.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, W, H, halves); }, 0},
      {"rgb8.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, W, H, halves, image_fixtures::PngKind::rgb8); }, 0},
      {"rgba16.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, W, H, halves, image_fixtures::PngKind::rgba16); }, 0},
      {"palette.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, W, H, [](std::size_t x, std::size_t) { return x < 1200 ? Pixel{255, 0, 0, 255} : Pixel{255, 255, 255, 255}; }, image_fixtures::PngKind::palette8); }, 0},
      {"interlaced.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, W, H, halves, image_fixtures::PngKind::rgba8, true); }, 0},
      {"photo.jpg", [&](const std::string& p) { return image_fixtures::writeStreamedJPEG(p, W, H, halves, 95); }, 6},
      {"lossless.webp", [&](const std::string& p) {
         // The WebP is encoded from a full RGBA buffer held in memory, W × H × 4 bytes with a
         // stride of W × 4, unlike the streamed writers.
         std::vector<std::uint8_t> rgba(W * H * 4);
         for (std::size_t y = 0; y < H; ++y)
           for (std::size_t x = 0; x < W; ++x) {
             const Pixel px = halves(x, y);
             std::copy(px.begin(), px.end(), rgba.begin() + static_cast<long>((y * W + x) * 4));
           }
         std::uint8_t* out = nullptr;
         const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(W), int(H), int(W * 4), &out);
         const bool ok = size > 0 && foundation::NSFileManager::writeAtomically(p, out, size, nullptr);
         // WebPFree releases the encoder's output after the write, whether or not the write
         // succeeded.
         WebPFree(out);
         return ok;
       }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write(home.file(c.name)));
    // The whole-decode cap of 10 million is above 2400 × 1600 = 3.84 million, so any format here
    // may be decoded whole.
    auto image = thumbnail(home.file(c.name), {100, 300, 4096}, 100'000'000, 10'000'000);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->CGImage()->width(), 300u);
    EXPECT_EQ(image->CGImage()->height(), 200u);
    const Pixel left = at(*image, 10, 100), right = at(*image, 290, 100);
    // The palette writer holds only the first pixel's colour and white, and any other colour
    // becomes white. That is why the palette case draws white instead of blue.
    const Pixel wantRight = c.name == "palette.png" ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 255, 255};
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_NEAR(left[ch], (Pixel{255, 0, 0, 255})[ch], c.tolerance) << ch;
      EXPECT_NEAR(right[ch], wantRight[ch], c.tolerance) << ch;
    }
  }
}

TEST_F(ImageThumbnailDecodingTest, TransparencyIsAveragedPremultipliedAndGreyStaysGrey) {
  // Alternate columns of opaque white and clear: the mean is white at half alpha.
  ASSERT_TRUE(image_fixtures::writeStreamedPNG(home.file("stripes.png"), 400, 400, [](std::size_t x, std::size_t) {
    return x % 2 ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 0};
  }));
  // Target {100, 0, 0} turns 400 × 400 into 100 × 100, so each reduced pixel averages 4 columns: 2
  // white and opaque, 2 clear. Premultiplied, the colour sums to 2 × 255 × 255 over an alpha sum
  // of 2 × 255, which gives 255 at alpha 127.5. A straight average would give colour 127.5
  // instead.
  auto stripes = thumbnail(home.file("stripes.png"), {100, 0, 0});
  ASSERT_TRUE(stripes);
  EXPECT_EQ(stripes->CGImage()->width(), 100u);
  const Pixel mean = at(*stripes, 50, 50);
  EXPECT_NEAR(mean[3], 128, 1);
  EXPECT_NEAR(mean[0], 255, 2);  // straight colour: still white

  ASSERT_TRUE(image_fixtures::writeStreamedPNG(home.file("grey.png"), 300, 300,
                                               [](std::size_t, std::size_t) { return Pixel{90, 90, 90, 255}; },
                                               image_fixtures::PngKind::gray8));
  auto grey = thumbnail(home.file("grey.png"), {30, 0, 0});
  ASSERT_TRUE(grey);
  // The grey writer stores only the green value 90. The thumbnail must expand it to three equal
  // channels with no rounding drift.
  EXPECT_EQ(at(*grey, 15, 15), (Pixel{90, 90, 90, 255}));
}

TEST_F(ImageThumbnailDecodingTest, CapsAndDamageFailTheDecode) {
  auto solid = [](std::size_t, std::size_t) { return Pixel{0, 128, 128, 255}; };
  ASSERT_TRUE(image_fixtures::writeStreamedPNG(home.file("big.png"), 3000, 2000, solid));
  ASSERT_TRUE(image_fixtures::writeStreamedPNG(home.file("big-interlaced.png"), 3000, 2000, solid,
                                               image_fixtures::PngKind::rgb8, true));
  ASSERT_TRUE(image_fixtures::writeStreamedJPEG(home.file("big.jpg"), 3000, 2000, solid));
  for (const char* name : {"big.png", "big.jpg"}) {
    std::optional<foundation::NSError> error;
    // 3000 × 2000 = 6,000,000 pixels, so a source cap of 5,999,999 must refuse these from the
    // header.
    EXPECT_FALSE(thumbnail(home.file(name), {100, 0, 0}, 5'999'999, 4'000'000, &error)) << name;
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->code, uikit::UIImageErrorTooLarge);
    // A whole-decode cap of 1 still succeeds, so these formats are reduced while decoding.
    EXPECT_TRUE(thumbnail(home.file(name), {100, 0, 0}, 6'000'000, 1)) << name;  // streamed: no whole decode
  }
  // An interlaced PNG is summed pass by pass, never whole: its sums (32 bytes for each of
  // the 150 x 100 reduced pixels) count against the whole-decode cap, at 4 bytes a pixel.
  EXPECT_FALSE(thumbnail(home.file("big-interlaced.png"), {100, 0, 0}, 5'999'999, 6'000'000));
  // Filling 100 on the 2000 side gives 150 × 100 = 15,000 reduced pixels. At 32 bytes each that is
  // 480,000 bytes, or 120,000 pixels at 4 bytes a pixel. So a cap of 119,999 refuses and 120,000
  // succeeds.
  EXPECT_FALSE(thumbnail(home.file("big-interlaced.png"), {100, 0, 0}, 6'000'000, 119'999));
  auto interlaced = thumbnail(home.file("big-interlaced.png"), {100, 0, 0}, 6'000'000, 120'000);
  ASSERT_TRUE(interlaced);
  // (149, 99) is the last reduced pixel, which must also be filled.
  EXPECT_EQ(at(*interlaced, 149, 99), (Pixel{0, 128, 128, 255}));

  for (const char* name : {"big.png", "big.jpg"}) {
    auto bytes = *foundation::NSFileManager::contentsAtPath(home.file(name));
    bytes.resize(bytes.size() / 2);
    std::optional<foundation::NSError> error;
    // Cutting the file in half must give Corrupt for both formats.
    EXPECT_FALSE(uikit::UIImage::thumbnailWithData(bytes, {{100, 0, 0}}, &error)) << name;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, uikit::UIImageErrorCorrupt) << name;
  }
  std::optional<foundation::NSError> error;
  // Four bytes that begin like a GIF signature must come back as an unknown format.
  EXPECT_FALSE(uikit::UIImage::thumbnailWithData(foundation::NSData{'G', 'I', 'F', '8'}, {}, &error));
  EXPECT_EQ(error->code, uikit::UIImageErrorUnknownFormat);
}

// Unreduced, a thumbnail is the whole-picture decoder's picture, pixel for pixel: the
// same colour conversions (a file's gamma, 16-bit samples taken as linear) and alpha.
TEST_F(ImageThumbnailDecodingTest, AtItsOwnSizeAThumbnailIsTheWholePicture) {
  // Colour ramps over 32 × 32 with half alpha on every column where x % 4 == 1. Sample values
  // reach x × 8 = 248, so they stay inside a byte.
  auto ramp = [](std::size_t x, std::size_t y) {
    return Pixel{static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 0x80,
                 static_cast<std::uint8_t>(x % 4 == 1 ? 0x80 : 0xFF)};
  };
  struct Case { const char* name; std::function<bool(const std::string&)> write; };
  const Case cases[] = {
      {"rgba8.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, 32, 32, ramp); }},
      {"rgba16.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, 32, 32, ramp, image_fixtures::PngKind::rgba16); }},
      {"rgba16-srgb-gamma.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, 32, 32, ramp, image_fixtures::PngKind::rgba16, false, 0.45455); }},
      {"rgb8-linear-gamma.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, 32, 32, ramp, image_fixtures::PngKind::rgb8, false, 1.0); }},
      {"gray8-dark-gamma.png", [&](const std::string& p) { return image_fixtures::writeStreamedPNG(p, 32, 32, ramp, image_fixtures::PngKind::gray8, true, 2.2); }},
      {"photo.jpg", [&](const std::string& p) { return image_fixtures::writeStreamedJPEG(p, 32, 32, ramp); }},
      {"progressive.jpg", [&](const std::string& p) { return image_fixtures::writeStreamedJPEG(p, 32, 32, ramp, 90, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write(home.file(c.name)));
    auto whole = uikit::UIImage::imageWithData(*foundation::NSFileManager::contentsAtPath(home.file(c.name)));
    // The targets 64 and 64 are larger than the 32 × 32 picture, so the size stays 32 × 32 and no
    // reduction happens.
    auto same = thumbnail(home.file(c.name), {64, 64, 0});
    ASSERT_TRUE(whole && same);
    ASSERT_EQ(same->CGImage()->width(), 32u);
    ASSERT_EQ(same->CGImage()->height(), 32u);
    int differing = 0;
    for (std::size_t y = 0; y < 32; ++y)
      for (std::size_t x = 0; x < 32; ++x) differing += at(*whole, x, y) != at(*same, x, y);
    EXPECT_EQ(differing, 0);
  }
}

// A progressive JPEG holds all its coefficients while it decodes, whatever the scale:
// one too large for that is refused, not decoded with more memory than the widget has.
TEST_F(ImageThumbnailDecodingTest, AProgressiveJpegTooLargeToHoldIsRefused) {
  auto teal = [](std::size_t, std::size_t) { return Pixel{0, 128, 128, 255}; };
  ASSERT_TRUE(image_fixtures::writeStreamedJPEG(home.file("small.jpg"), 2000, 2000, teal, 80, true));
  ASSERT_TRUE(image_fixtures::writeStreamedJPEG(home.file("large.jpg"), 6000, 4000, teal, 80, true));
  // 2000 × 2000 reduces to 100 × 100 with the default caps.
  auto small = thumbnail(home.file("small.jpg"), {100, 0, 0});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->CGImage()->width(), 100u);
  std::optional<foundation::NSError> error;
  // 6000 × 4000 = 24 million pixels is under the 100 million source cap. So the TooLarge here must
  // come from the 4 million whole-decode budget.
  EXPECT_FALSE(thumbnail(home.file("large.jpg"), {100, 0, 0}, 100'000'000, 4'000'000, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, uikit::UIImageErrorTooLarge);
}

TEST_F(ImageThumbnailDecodingTest, ADecodedPictureReducesFurtherWithTheSameFilter) {
  auto halves = [](std::size_t x, std::size_t) { return x < 1200 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 128}; };
  ASSERT_TRUE(image_fixtures::writeStreamedPNG(home.file("halves.png"), 2400, 1600, halves));
  // Fitting 750 on the 2400 side gives 750 × 500.
  auto decoded = thumbnail(home.file("halves.png"), {0, 750, 0});
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->CGImage()->width(), 750u);
  // Filling 200 on the 500 side gives 300 × 200. The right half keeps blue near 255 at alpha 128,
  // because it is averaged premultiplied.
  auto reduced = uikit::codec::reduceImage(decoded->CGImage(), {200, 0, 0});
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->width(), 300u);
  EXPECT_EQ(reduced->height(), 200u);
  EXPECT_EQ(reduced->rgbaAt(10, 100), (Pixel{255, 0, 0, 255}));
  const Pixel right = reduced->rgbaAt(290, 100);
  EXPECT_NEAR(right[2], 255, 2);
  EXPECT_NEAR(right[3], 128, 1);
  // Already that size, or asked to grow: the same picture.
  EXPECT_EQ(uikit::codec::reduceImage(reduced, {200, 0, 0}), reduced);
  EXPECT_EQ(uikit::codec::reduceImage(reduced, {900, 0, 0}), reduced);
  EXPECT_FALSE(uikit::codec::reduceImage(nullptr, {200, 0, 0}));
}
