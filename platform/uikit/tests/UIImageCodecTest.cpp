/*
 * Tests image decoding and encoding through UIImage for PNG, JPEG and WebP. It covers round-trip
 * loss bounds, alpha and premultiplied storage, encoders that honour row padding, JPEG quality
 * limits and CMYK input. It also checks the pixel cap, both on real images and on headers patched
 * to claim huge sizes, the error codes for damaged or unknown data, and loading by name from the
 * bundle's Assets folder. UIImage supplies PNG and JPEG encoders here, so `encode` builds WebP
 * with libwebp directly. `decodeError` expects failure and returns the error, and `fixChunkCrc`
 * and `putBE32` patch PNG headers so that only the size is wrong.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/tests/ImageFixtures.h"

using namespace uikit;
using coregraphics::CGImage;
using coregraphics::CGImageRef;
using foundation::NSError;
using image_fixtures::RGBA;

namespace {

// The four encodings the round-trip, cap and damage tests loop over.
enum class Format { PNG, JPEG, WebPLossless, WebPLossy };

// Labels each case for SCOPED_TRACE.
const char* name(Format f) {
  switch (f) {
    case Format::PNG: return "PNG";
    case Format::JPEG: return "JPEG";
    case Format::WebPLossless: return "WebPLossless";
    case Format::WebPLossy: return "WebPLossy";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

NSData encode(const CGImage& image, Format format) {
  // The no-op deleter makes the UIImage borrow the caller's bitmap without owning it, so `image`
  // must outlive `picture`, which it does because `picture` is local.
  UIImage picture(std::shared_ptr<const CGImage>(&image, [](const CGImage*) {}), 1);
  switch (format) {
    // A failed encoding becomes empty data, which the round-trip test rejects before decoding.
    case Format::PNG: return UIImagePNGRepresentation(picture).value_or(NSData{});
    case Format::JPEG: return UIImageJPEGRepresentation(picture, 0.9).value_or(NSData{});
    case Format::WebPLossless:
    case Format::WebPLossy: {
      // libwebp wants tightly packed RGBA, so pixels are copied through rgbaAt into a buffer with
      // a stride of width x 4, whatever the source's bytesPerRow is.
      std::vector<std::uint8_t> rgba(image.width() * image.height() * 4);
      for (std::size_t y = 0; y < image.height(); ++y)
        for (std::size_t x = 0; x < image.width(); ++x) {
          auto p = image.rgbaAt(x, y);
          std::memcpy(&rgba[(y * image.width() + x) * 4], p.data(), 4);
        }
      std::uint8_t* out = nullptr;
      const int w = int(image.width()), h = int(image.height()), stride = w * 4;
      // The lossy encoder gets quality 90; the call returns the byte count and fills `out` with a
      // buffer that libwebp allocates.
      const std::size_t size = format == Format::WebPLossless
                                   ? WebPEncodeLosslessRGBA(rgba.data(), w, h, stride, &out)
                                   : WebPEncodeRGBA(rgba.data(), w, h, stride, 90, &out);
      NSData data(out, out + size);
      // The bytes are copied into NSData first, then libwebp's own buffer is released with
      // libwebp's free function.
      WebPFree(out);
      return data;
    }
  }
  return {};
}

CGImageRef photo(std::size_t w, std::size_t h) {
  return image_fixtures::rgbaImage(w, h, [&](std::size_t x, std::size_t y) { return image_fixtures::photoPixel(x, y, w, h); });
}

// Mean absolute difference of the colour channels.
double meanError(const CGImage& a, const CGImage& b) {
  // Sums the absolute red, green and blue differences and divides by pixels x 3, ignoring alpha;
  // both images must have the same size, since only `a`'s dimensions are walked.
  double total = 0;
  for (std::size_t y = 0; y < a.height(); ++y)
    for (std::size_t x = 0; x < a.width(); ++x) {
      auto p = a.rgbaAt(x, y), q = b.rgbaAt(x, y);
      for (int c = 0; c < 3; ++c) total += std::abs(int(p[c]) - int(q[c]));
    }
  // For example, 64 x 40 pixels give 7680 channel samples.
  return total / double(a.width() * a.height() * 3);
}

// Asserts that decoding fails and hands back whatever error was reported; callers assert that the
// error exists before reading it.
std::optional<NSError> decodeError(const NSData& data, std::size_t maxPixels = kUIImageDefaultMaxPixels) {
  std::optional<NSError> error;
  auto image = UIImage::imageWithData(data, UIImageDecodingOptions{1, maxPixels}, &error);
  EXPECT_FALSE(image);
  return error;
}

// Rewrites the CRC of the PNG chunk whose type starts at `typeOffset`.
void fixChunkCrc(NSData& png, std::size_t typeOffset, std::size_t dataLength) {
  // A PNG chunk's CRC covers its 4-byte type and its data and is stored big-endian right after the
  // data; for IHDR the type sits at 12, after the 8-byte signature and the 4-byte length.
  const uLong crc = crc32(0, png.data() + typeOffset, static_cast<uInt>(dataLength + 4));
  for (int i = 0; i < 4; ++i) png[typeOffset + 4 + dataLength + i] = std::uint8_t(crc >> (24 - 8 * i));
}

void putBE32(NSData& d, std::size_t at, std::uint32_t v) {
  // Writes `v` most significant byte first, which is the byte order PNG uses.
  for (int i = 0; i < 4; ++i) d[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// A CMYK JPEG in Adobe's convention (values stored inverted) of one colour.
NSData cmykJpeg(std::array<std::uint8_t, 4> stored, int side) {
  // The steps follow libjpeg's required order: error manager, create, destination, image size and
  // colour space, then defaults, because jpeg_set_defaults reads in_color_space.
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = cinfo.image_height = side;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(side * 4);
  // One solid row is filled once and written for every scanline.
  for (int x = 0; x < side; ++x) std::copy(stored.begin(), stored.end(), row.begin() + x * 4);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  NSData data(out, out + size);
  // jpeg_mem_dest's buffer is released with free after being copied.
  std::free(out);
  return data;
}

}  // namespace

class UIImageCodecTest : public quorvi_testing::TestEnvironment {};

TEST_F(UIImageCodecTest, EachFormatRoundTripsWithinItsLoss) {
  const auto original = photo(64, 40);
  struct Case { Format format; double maxMeanError; };
  // Lossless formats must match exactly; JPEG may differ by 4 and lossy WebP by 6 per channel on
  // average.
  for (const Case& c : {Case{Format::PNG, 0}, Case{Format::WebPLossless, 0}, Case{Format::JPEG, 4},
                        Case{Format::WebPLossy, 6}}) {
    SCOPED_TRACE(name(c.format));
    const NSData data = encode(*original, c.format);
    ASSERT_FALSE(data.empty());
    std::optional<NSError> error;
    auto decoded = UIImage::imageWithData(data, {}, &error);
    ASSERT_TRUE(decoded) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(decoded->size(), (CGSize{64, 40}));
    EXPECT_EQ(decoded->scale(), 1);
    const CGImage& bitmap = *decoded->CGImage();
    // Every format is expected to decode into premultiplied BGRA, whatever it stored.
    EXPECT_EQ(bitmap.pixelFormat(), coregraphics::CGImagePixelFormat::BGRAPremultiplied);
    EXPECT_GE(bitmap.bytesPerRow(), 64u * 4);
    EXPECT_LE(meanError(*original, bitmap), c.maxMeanError);
    EXPECT_TRUE(bitmap.isOpaque());
  }
}

TEST_F(UIImageCodecTest, PngKeepsAlphaAndWebPDecodesIt) {
  // Fully transparent, half transparent and opaque columns.
  const auto original = image_fixtures::rgbaImage(3, 2, [](std::size_t x, std::size_t) -> RGBA {
    const std::uint8_t alpha[] = {0, 128, 255};
    return {200, 100, 50, alpha[x]};
  });
  for (Format format : {Format::PNG, Format::WebPLossless}) {
    SCOPED_TRACE(name(format));
    auto decoded = UIImage::imageWithData(encode(*original, format));
    ASSERT_TRUE(decoded);
    const CGImage& bitmap = *decoded->CGImage();
    EXPECT_EQ(bitmap.rgbaAt(0, 0)[3], 0);
    EXPECT_EQ(bitmap.rgbaAt(1, 1)[3], 128);
    // Stored premultiplied: a half-transparent colour reads back within one step.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(bitmap.rgbaAt(1, 0)[c], original->rgbaAt(1, 0)[c], 1);
    // In BGRA, pixel 1 starts at byte 4 and its red is byte 2, so the stored value must equal 200
    // premultiplied by 128.
    EXPECT_EQ(bitmap.row(0)[4 + 2], coregraphics::premultiply(200, 128));
    EXPECT_EQ(bitmap.rgbaAt(2, 0), (RGBA{200, 100, 50, 255}));
  }
}

TEST_F(UIImageCodecTest, EncodersReadRowsByBytesPerRow) {
  // Rows padded with opaque green, which must not leak into the file.
  const auto padded = image_fixtures::rgbaImage(5, 4, [](std::size_t x, std::size_t y) -> RGBA {
    return {std::uint8_t(40 * x), std::uint8_t(50 * y), 200, 255};
  }, 12);
  // Five pixels of 4 bytes plus 12 bytes of padding give 32 bytes per row.
  ASSERT_EQ(padded->bytesPerRow(), 5u * 4 + 12);
  auto fromPng = UIImage::imageWithData(*UIImagePNGRepresentation(UIImage(padded, 1)));
  ASSERT_TRUE(fromPng);
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 5; ++x) EXPECT_EQ(fromPng->CGImage()->rgbaAt(x, y), padded->rgbaAt(x, y));
  // The same pixels without padding make the same file.
  const auto packed = image_fixtures::rgbaImage(5, 4, [&](std::size_t x, std::size_t y) { return padded->rgbaAt(x, y); });
  // Byte-identical files for padded and packed input show that the encoders skip the padding.
  EXPECT_EQ(*UIImageJPEGRepresentation(UIImage(padded, 1), 1.0), *UIImageJPEGRepresentation(UIImage(packed, 1), 1.0));
  EXPECT_EQ(*UIImagePNGRepresentation(UIImage(padded, 1)), *UIImagePNGRepresentation(UIImage(packed, 1)));
}

TEST_F(UIImageCodecTest, JpegDrawsTransparencyOverBlackAndLimitsQuality) {
  const auto translucent =
      image_fixtures::rgbaImage(16, 16, [](std::size_t, std::size_t) -> RGBA { return {255, 255, 255, 64}; });
  UIImage picture(translucent, 1);
  auto decoded = UIImage::imageWithData(*UIImageJPEGRepresentation(picture, 1.0));
  ASSERT_TRUE(decoded);
  // White at alpha 64 over black gives about 255 x 64 / 255 = 64 in each colour channel.
  EXPECT_NEAR(decoded->CGImage()->rgbaAt(8, 8)[0], 64, 2);
  EXPECT_EQ(decoded->CGImage()->rgbaAt(8, 8)[3], 255);

  const auto original = photo(48, 48);
  UIImage source(original, 1);
  const NSData best = *UIImageJPEGRepresentation(source, 1.0);
  // Quality is clamped to 0..1, so 10 encodes like 1 and -1 like 0.
  EXPECT_EQ(*UIImageJPEGRepresentation(source, 10.0), best);  // beyond the scale: the highest quality
  const NSData worst = *UIImageJPEGRepresentation(source, 0.0);
  EXPECT_EQ(*UIImageJPEGRepresentation(source, -1.0), worst);
  EXPECT_LT(worst.size(), best.size());
  EXPECT_LT(meanError(*original, *UIImage::imageWithData(best)->CGImage()),
            meanError(*original, *UIImage::imageWithData(worst)->CGImage()));

  // An empty image and a null pointer both give no data.
  EXPECT_FALSE(UIImagePNGRepresentation(UIImage()));
  EXPECT_FALSE(UIImageJPEGRepresentation(std::shared_ptr<UIImage>(), 1));
}

TEST_F(UIImageCodecTest, CmykJpegsComeOutAsRgb) {
  // No cyan, full magenta and yellow, no black: red.
  auto image = UIImage::imageWithData(cmykJpeg({255, 0, 0, 255}, 8));
  ASSERT_TRUE(image);
  const RGBA p = image->CGImage()->rgbaAt(4, 4);
  // The wide margins allow for JPEG loss.
  EXPECT_GE(p[0], 250);
  EXPECT_LE(p[1], 5);
  EXPECT_LE(p[2], 5);
  EXPECT_EQ(p[3], 255);
}

TEST_F(UIImageCodecTest, PixelCapRefusesLargerImagesOfEveryFormat) {
  const auto original = photo(100, 60);  // 6000 pixels
  for (Format format : {Format::PNG, Format::JPEG, Format::WebPLossless, Format::WebPLossy}) {
    SCOPED_TRACE(name(format));
    const NSData data = encode(*original, format);
    // 100 x 60 is exactly 6000, and a cap of 6000 admits it, so the cap is inclusive.
    EXPECT_TRUE(UIImage::imageWithData(data, UIImageDecodingOptions{1, 6000}));
    auto error = decodeError(data, 5999);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, UIImageErrorDomain);
    EXPECT_EQ(error->code, UIImageErrorTooLarge);
  }
}

TEST_F(UIImageCodecTest, HeadersClaimingHugeImagesAreRefusedBeforeDecoding) {
  const auto original = photo(16, 16);
  {
    SCOPED_TRACE("PNG IHDR of 60000 x 60000");
    NSData png = encode(*original, Format::PNG);
    // IHDR data starts at 16 with width and then height; 60000 x 60000 claims 3.6 billion pixels.
    putBE32(png, 16, 60000);
    putBE32(png, 20, 60000);
    // The CRC is recomputed so the chunk stays valid and the failure can only come from the size,
    // not from corruption.
    fixChunkCrc(png, 12, 13);
    auto error = decodeError(png);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorTooLarge);
  }
  {
    SCOPED_TRACE("JPEG frame of 60000 x 60000");
    NSData jpeg = encode(*original, Format::JPEG);
    std::size_t sof = 2;
    while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, jpeg.size());
    // After the marker come 2 length bytes and 1 precision byte, so the big-endian height sits at
    // +5 and the width at +7; 60000 is 0xEA60.
    jpeg[sof + 5] = 60000 >> 8, jpeg[sof + 6] = 60000 & 0xFF;  // height
    jpeg[sof + 7] = 60000 >> 8, jpeg[sof + 8] = 60000 & 0xFF;  // width
    auto error = decodeError(jpeg);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorTooLarge);
  }
  {
    SCOPED_TRACE("lossless WebP of 16384 x 16384");
    NSData webp = encode(*original, Format::WebPLossless);
    // The RIFF header takes 12 bytes, so the chunk type sits at 12..15, its size at 16..19 and the
    // signature byte at 20.
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    // After the signature byte: 14 bits of width - 1, 14 bits of height - 1, alpha, version.
    std::uint32_t bits = webp[21] | webp[22] << 8 | webp[23] << 16 | std::uint32_t(webp[24]) << 24;
    // Keeps the top 4 bits (alpha and version) and sets both 14-bit fields to 0x3FFF, so width and
    // height each read as 16384.
    bits = (bits & ~0x0FFFFFFFu) | 0x3FFFu | (0x3FFFu << 14);
    for (int i = 0; i < 4; ++i) webp[21 + i] = std::uint8_t(bits >> (8 * i));
    auto error = decodeError(webp);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorTooLarge);
  }
}

TEST_F(UIImageCodecTest, TruncatedOrDamagedDataIsADecodeFailure) {
  const auto original = photo(64, 64);
  for (Format format : {Format::PNG, Format::JPEG, Format::WebPLossless, Format::WebPLossy}) {
    const NSData whole = encode(*original, format);
    // Each cut keeps the signature, so the data is recognised as its format and must fail as
    // corrupt.
    for (std::size_t keep : {whole.size() * 3 / 4, whole.size() / 2, std::size_t{40}}) {
      SCOPED_TRACE(std::string(name(format)) + " cut to " + std::to_string(keep) + " of " + std::to_string(whole.size()));
      auto error = decodeError(NSData(whole.begin(), whole.begin() + keep));
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, UIImageErrorCorrupt);
    }
  }
  {
    SCOPED_TRACE("PNG with a damaged pixel chunk");
    NSData png = encode(*original, Format::PNG);
    const std::string text(png.begin(), png.end());
    const std::size_t idat = text.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Flipping bits 20 bytes past the chunk type damages the compressed pixel data while leaving
    // the chunk structure in place.
    png[idat + 20] ^= 0x55;
    auto error = decodeError(png);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorCorrupt);
  }
  {
    SCOPED_TRACE("JPEG without its end marker");
    const NSData jpeg = encode(*original, Format::JPEG);
    // Dropping the last two bytes removes the JPEG end marker.
    auto error = decodeError(NSData(jpeg.begin(), jpeg.end() - 2));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorCorrupt);
  }
  {
    SCOPED_TRACE("JPEG signature followed by noise");
    // A start marker followed by generated noise is expected to count as a corrupt JPEG, not as an
    // unknown format.
    NSData jpeg{0xFF, 0xD8, 0xFF};
    for (int i = 0; i < 500; ++i) jpeg.push_back(std::uint8_t(i * 37 + 11));
    auto error = decodeError(jpeg);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorCorrupt);
  }
  // Empty data, text, and a bare two-byte start marker are expected to be reported as unknown
  // formats.
  for (const std::string& text : {std::string(), std::string("<html>not found</html>"), std::string("\xFF\xD8")}) {
    SCOPED_TRACE("not an image: " + text);
    auto error = decodeError(NSData(text.begin(), text.end()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, UIImageErrorUnknownFormat);
  }
}

TEST_F(UIImageCodecTest, FilesAndAssetsByNameWithTheirScale) {
  quorvi_testing::TempDir app;
  const NSData png = encode(*photo(30, 20), Format::PNG);
  const NSData jpeg = encode(*photo(60, 40), Format::JPEG);
  quorvi_testing::writeFile(app.file("Quorvi.app/Assets/Logo.png"), std::string(png.begin(), png.end()));
  // Only the @2x file is JPEG, at twice the PNG's pixel size, so the variant chosen can be told
  // apart.
  quorvi_testing::writeFile(app.file("Quorvi.app/Assets/Logo@2x.jpg"), std::string(jpeg.begin(), jpeg.end()));
  quorvi_testing::writeFile(app.file("Quorvi.app/Assets/Broken.png"), "not a picture");
  // Beside the assets folder, not in it.
  quorvi_testing::writeFile(app.file("Quorvi.app/secret.png"), std::string(png.begin(), png.end()));
  // The main bundle path is global, so it is saved here and put back at the end.
  const std::string previousBundle = foundation::NSBundle::mainBundle().bundlePath();
  foundation::NSBundle::setMainBundlePath(app.file("Quorvi.app"));

  {
    image_fixtures::ScreenScale scale(2);
    auto logo = UIImage::imageNamed("Logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->scale(), 2);
    // The 60 x 40 pixel @2x file reports 30 x 20 points, the same as the 1x PNG.
    EXPECT_EQ(logo->size(), (CGSize{30, 20}));  // 60 x 40 pixels at 2x
    auto plain = UIImage::imageNamed("Logo.png");
    ASSERT_TRUE(plain);
    // A name with an extension opens that exact file at scale 1.
    EXPECT_EQ(plain->scale(), 1);
    EXPECT_EQ(plain->size(), (CGSize{30, 20}));
  }
  {
    image_fixtures::ScreenScale scale(3);
    auto logo = UIImage::imageNamed("Logo");  // no @3x: the 2x variant is the sharpest there is
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->scale(), 2);
  }
  EXPECT_FALSE(UIImage::imageNamed("Missing"));
  // A file that exists but cannot be decoded yields no image.
  EXPECT_FALSE(UIImage::imageNamed("Broken"));
  EXPECT_FALSE(UIImage::imageNamed(""));
  // Relative names that climb out of Assets are refused.
  EXPECT_FALSE(UIImage::imageNamed("../secret"));
  EXPECT_FALSE(UIImage::imageNamed("Logo/../../secret.png"));
  // An absolute path is loaded as given.
  auto byPath = UIImage::imageNamed(app.file("Quorvi.app/secret.png"));
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->size(), (CGSize{30, 20}));

  std::optional<NSError> error;
  EXPECT_FALSE(UIImage::imageWithContentsOfFile(app.file("none.png"), kUIImageDefaultMaxPixels, &error));
  ASSERT_TRUE(error);
  // A missing file reports Unreadable rather than a decode error.
  EXPECT_EQ(error->code, UIImageErrorUnreadable);
  foundation::NSBundle::setMainBundlePath(previousBundle);
}
