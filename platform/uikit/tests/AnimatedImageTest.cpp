/*
 * Tests the animated-image decoder against GIFs written with giflib and animated WebPs written
 * with libwebp, all built in memory. The tests cover how frames are composed by disposal and
 * transparency, interlaced rows, a pixel cap counted over all frames and a frame count, rejection
 * of damaged files, WebP timings, and UIImage's rules for animated images. The helpers return raw
 * bytes that go straight to codec::decodeFrames or through UIImage::imageWithData.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/UIImage.h"

using namespace uikit;
using foundation::NSData;

namespace {

using Pixel = std::array<std::uint8_t, 4>;  // red, green, blue, alpha
// kClear is all-zero RGBA, which is what the decoder gives for a disposed area.
constexpr Pixel kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kClear{0, 0, 0, 0};

// One GIF frame: a rectangle of colour indexes into {red, blue, green, white}.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<GifByteType> indexes;  // width * height, row by row
  int delayCentiseconds = 0;
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  bool interlace = false;
};

// giflib's output callback appends to the string passed as user data; returning `length` reports
// every byte as written.
int writeToString(GifFileType* gif, const GifByteType* bytes, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), std::size_t(length));
  return length;
}

// A GIF written with giflib; `cutAt` keeps only that many bytes.
std::string gif(int width, int height, const std::vector<GifFrame>& frames, std::size_t cutAt = std::string::npos) {
  std::string out;
  int error = 0;
  GifFileType* file = EGifOpen(&out, writeToString, &error);
  // Graphics control extensions need the newer GIF version, so it is asked for here.
  EGifSetGifVersion(file, true);
  const GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(file, width, height, 2, 0, map);
  for (auto& f : frames) {
    // Fields in giflib's order: disposal, user-input flag, delay in centiseconds, transparent
    // index.
    GraphicsControlBlock control{f.disposal, false, f.delayCentiseconds, f.transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    // No local colour map, so every frame uses the four-colour global map.
    EGifPutImageDesc(file, f.left, f.top, f.width, f.height, f.interlace, nullptr);
    std::vector<int> rows;
    if (f.interlace) {
      // Interlaced lines are sent in pass order: every eighth row from 0, every eighth from 4,
      // every fourth from 2, then every second from 1; for 9 rows that gives 0, 8, 4, 2, 6, 1, 3,
      // 5, 7.
      for (int start : {0, 4, 2, 1})
        for (int y = start; y < f.height; y += (start == 0 || start == 4) ? 8 : start == 2 ? 4 : 2) rows.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      // A frame such as the 60000 × 60000 one below declares its size but sends no lines.
      if (f.indexes.empty()) break;  // a frame that promises rows and has none
      std::vector<GifByteType> line(f.indexes.begin() + y * f.width, f.indexes.begin() + (y + 1) * f.width);
      EGifPutLine(file, line.data(), f.width);
    }
  }
  EGifCloseFile(file, &error);
  GifFreeMapObject(map);
  // With the default npos the whole file is returned.
  return out.substr(0, cutAt);
}

GifFrame filled(int left, int top, int width, int height, GifByteType index) {
  GifFrame f;
  f.left = left, f.top = top, f.width = width, f.height = height;
  f.indexes.assign(std::size_t(width * height), index);
  return f;
}

// An animated WebP of solid frames, each shown for its milliseconds.
std::string animatedWebP(int width, int height, const std::vector<std::pair<Pixel, int>>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  int timestamp = 0;
  for (auto& [colour, milliseconds] : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = width, picture.height = height, picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    // Packs RGBA into ARGB; kRed becomes 0xFFFF0000.
    const std::uint32_t argb = (std::uint32_t(colour[3]) << 24) | (std::uint32_t(colour[0]) << 16) |
                               (std::uint32_t(colour[1]) << 8) | colour[2];
    for (int i = 0; i < width * height; ++i) picture.argb[i] = argb;
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    // Each frame is added at its start time; its length comes from the next timestamp.
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += milliseconds;
  }
  // The closing empty frame fixes the end time, so the last frame has a length: 150, 250 and 100
  // give starts 0, 150 and 400 and an end at 500.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

NSData bytes(const std::string& s) { return NSData(s.begin(), s.end()); }

Pixel at(const coregraphics::CGImageRef& image, std::size_t x, std::size_t y) { return image->rgbaAt(x, y); }

std::optional<codec::DecodedFrames> frames(const std::string& data, std::size_t maxPixels = kUIImageDefaultMaxPixels,
                                           std::optional<foundation::NSError>* error = nullptr) {
  return codec::decodeFrames(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), maxPixels, error);
}

class AnimatedImageTest : public quorvi_testing::TestEnvironment {};

TEST_F(AnimatedImageTest, GifFramesAreComposedByTheirDisposal) {
  GifFrame second = filled(2, 2, 2, 2, 1);  // blue in the bottom-right corner, cleared afterwards
  second.delayCentiseconds = 30;
  second.disposal = DISPOSE_BACKGROUND;
  GifFrame third = filled(0, 0, 2, 1, 2);  // green on the top-left row; index 0 is see-through
  third.indexes = {2, 0};
  third.transparent = 0;
  third.disposal = DISPOSE_PREVIOUS;
  GifFrame fourth = filled(3, 0, 1, 1, 1);
  GifFrame first = filled(0, 0, 4, 4, 0);
  first.delayCentiseconds = 20;
  // Frame 0 paints the canvas red; frame 1 adds blue at the bottom right; frame 1's background
  // disposal clears that corner before frame 2; frame 2 is undone before frame 3, which adds blue
  // at (3, 0).
  auto decoded = frames(gif(4, 4, {first, second, third, fourth}));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->frames.size(), 4u);
  // 20 and 30 centiseconds give 0.2 and 0.3; frames 2 and 3 have no delay and get 0.1.
  EXPECT_EQ(decoded->durations, (std::vector<double>{0.2, 0.3, 0.1, 0.1}));  // no delay shows for a tenth
  auto& f = decoded->frames;
  EXPECT_EQ(at(f[0], 3, 3), kRed);
  EXPECT_EQ(at(f[1], 0, 0), kRed);
  EXPECT_EQ(at(f[1], 3, 3), kBlue);
  EXPECT_EQ(at(f[2], 3, 3), kClear);  // the background disposal of the frame before
  EXPECT_EQ(at(f[2], 0, 0), kGreen);
  EXPECT_EQ(at(f[2], 1, 0), kRed);    // its transparent index leaves the pixel below
  EXPECT_EQ(at(f[3], 0, 0), kRed);    // the frame before was put back
  EXPECT_EQ(at(f[3], 3, 0), kBlue);
  EXPECT_EQ(at(f[3], 3, 3), kClear);
}

TEST_F(AnimatedImageTest, InterlacedGifRowsLandInPlace) {
  GifFrame frame;
  frame.width = 1, frame.height = 9, frame.interlace = true;
  frame.indexes = {0, 1, 2, 3, 0, 1, 2, 3, 0};
  auto decoded = frames(gif(1, 9, {frame}));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->frames.size(), 1u);
  const Pixel expected[] = {kRed, kBlue, kGreen, {255, 255, 255, 255}};
  // The indexes cycle 0 to 3, so row y shows colour y % 4 of red, blue, green and white.
  for (std::size_t y = 0; y < 9; ++y) EXPECT_EQ(at(decoded->frames[0], 0, y), expected[y % 4]) << y;
}

TEST_F(AnimatedImageTest, TheCapCountsEveryFrameAndTheFrameCount) {
  // Every frame counts at full canvas size: 3 × 100 × 100 = 30,000 pixels, although two frames are
  // 10 × 10, so 29,999 fails and 30,000 passes.
  const std::string three = gif(100, 100, {filled(0, 0, 100, 100, 0), filled(0, 0, 10, 10, 1), filled(0, 0, 10, 10, 2)});
  std::optional<foundation::NSError> error;
  EXPECT_FALSE(frames(three, 29'999, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, UIImageErrorTooLarge);
  EXPECT_TRUE(frames(three, 30'000));
  // With a last argument of 2, the three-frame GIF fails even under a pixel cap it would otherwise
  // meet.
  EXPECT_FALSE(codec::decodeFrames(reinterpret_cast<const std::uint8_t*>(three.data()), three.size(), 1'000'000,
                                   nullptr, 2));
  // A still decode takes the first frame only, so only it counts.
  auto still = UIImage::imageWithData(bytes(three), {1, 10'000});
  ASSERT_TRUE(still);
  // A still decode has no frame list, and its image is the first frame.
  EXPECT_TRUE(still->images().empty());
  EXPECT_EQ(at(still->CGImage(), 50, 50), kRed);
}

TEST_F(AnimatedImageTest, DamagedGifsFailWhole) {
  const std::string whole = gif(4, 4, {filled(0, 0, 4, 4, 0), filled(0, 0, 4, 4, 1)});
  GifFrame huge;
  // 3.6 billion pixels, more than any cap allows.
  huge.width = 60000, huge.height = 60000;  // promised, never sent
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"cut in the second frame", whole.substr(0, whole.size() - 8)},
      {"cut in the header", whole.substr(0, 10)},
      {"a frame larger than any cap", gif(4, 4, {filled(0, 0, 4, 4, 0), huge})},
      {"no frame", gif(4, 4, {})},
  };
  for (auto& c : cases) {
    std::optional<foundation::NSError> error;
    EXPECT_FALSE(frames(c.data, kUIImageDefaultMaxPixels, &error)) << c.name;
    EXPECT_TRUE(error) << c.name;
    // The animated decode through UIImage must fail on the same damaged data.
    EXPECT_FALSE(UIImage::imageWithData(bytes(c.data), {1, kUIImageDefaultMaxPixels, true})) << c.name;
  }
}

TEST_F(AnimatedImageTest, AnimatedWebPGivesItsFramesAndTheirTimes) {
  const std::string data = animatedWebP(8, 6, {{kRed, 150}, {kBlue, 250}, {kGreen, 100}});
  auto decoded = frames(data);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->frames.size(), 3u);
  EXPECT_EQ(decoded->durations, (std::vector<double>{0.15, 0.25, 0.1}));
  EXPECT_EQ(at(decoded->frames[0], 7, 5), kRed);
  EXPECT_EQ(at(decoded->frames[1], 0, 0), kBlue);
  EXPECT_EQ(at(decoded->frames[2], 3, 3), kGreen);

  std::optional<foundation::NSError> error;
  // Three full 8 × 6 frames are 144 pixels; a cap one below that fails.
  EXPECT_FALSE(frames(data, 8 * 6 * 3 - 1, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, UIImageErrorTooLarge);

  // A still decode shows the first frame; an animated one all three.
  auto still = UIImage::imageWithData(bytes(data));
  ASSERT_TRUE(still);
  EXPECT_EQ(at(still->CGImage(), 0, 0), kRed);
  auto animated = UIImage::imageWithData(bytes(data), {2, kUIImageDefaultMaxPixels, true});
  ASSERT_TRUE(animated);
  ASSERT_EQ(animated->images().size(), 3u);
  // 8 pixels at scale 2 are 4 points.
  EXPECT_EQ(animated->size().width, 4);  // in points at scale 2
  EXPECT_EQ(at(animated->images()[1]->CGImage(), 0, 0), kBlue);
  EXPECT_EQ(animated->frameDurations(), decoded->durations);
  // A WebP cut short by 20 bytes fails the animated decode.
  EXPECT_FALSE(UIImage::imageWithData(bytes(data.substr(0, data.size() - 20)), {1, kUIImageDefaultMaxPixels, true}));
}

TEST_F(AnimatedImageTest, AnAnimatedImageNeedsFramesOfOneSize) {
  auto a = UIImage::imageWithData(bytes(gif(2, 2, {filled(0, 0, 2, 2, 0)})));
  auto b = UIImage::imageWithData(bytes(gif(3, 2, {filled(0, 0, 3, 2, 0)})));
  ASSERT_TRUE(a && b);
  // Sizes differ (2 × 2 and 3 × 2); the next call gives one duration for two images, and the one
  // after gives no images at all.
  EXPECT_FALSE(UIImage::animatedImageWithImagesDurations({a, b}, {0.1, 0.1}));
  EXPECT_FALSE(UIImage::animatedImageWithImagesDurations({a, a}, {0.1}));
  EXPECT_FALSE(UIImage::animatedImageWithImagesDurations({}, {}));
  auto both = UIImage::animatedImageWithImagesDurations({a, a}, {0.1, 0.2});
  ASSERT_TRUE(both);
  // The animated image's own image is its first frame's, the same object.
  EXPECT_EQ(both->CGImage(), a->CGImage());
}

}  // namespace
