#pragma once
// Decoders and encoders behind UIImage. Decoders read the dimensions first and
// refuse an image over the pixel cap before allocating its pixels; any damage in
// the data is a failure, never a partial picture.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/coregraphics/CGImage.h"
#include "platform/foundation/NSError.h"
#include "platform/uikit/ImageThumbnail.h"

namespace uikit::codec {

enum class ImageFormat { Unknown, PNG, JPEG, WebP, GIF, BMP, TIFF };

ImageFormat sniffFormat(const std::uint8_t* bytes, std::size_t length);

// What an unknown format is told: the formats that decode.
inline constexpr const char* kDecodedFormats = "PNG, JPEG, WebP, GIF, BMP or TIFF";

// How the stored pixels turn upright, as the EXIF and TIFF orientation tag says (1 to 8;
// 1 is upright, 6 wants a quarter turn clockwise).
PixelSize orientedSize(PixelSize stored, int orientation);
// The orientation in a JPEG's APP1 segment (from "Exif\0\0" on); 1 when there is
// none or it is damaged or unknown.
int exifOrientation(const std::uint8_t* app1, std::size_t length);
// A premultiplied BGRA bitmap turned upright; the bitmap itself for 1, null without memory.
coregraphics::CGImageRef orientImage(const coregraphics::CGImageRef& image, int orientation);

// A bitmap in the BGRAPremultiplied format, upright, or null with the error set (UIImageErrorDomain).
coregraphics::CGImageRef decode(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                foundation::ErrorOut error);

// The frames of an animated picture, each a whole canvas, and how long each shows.
struct DecodedFrames {
  std::vector<coregraphics::CGImageRef> frames;
  std::vector<double> durations;  // seconds
};
inline constexpr std::size_t kMaxAnimationFrames = 1000;

// True for a GIF or a WebP with an animation (which `decode` gives only the first frame of).
bool isAnimatedFormat(const std::uint8_t* bytes, std::size_t length);
// Every frame of a GIF or an animated WebP; the pixel cap counts the pixels of all
// frames together, and at most `maxFrames` are taken. Nullopt with the error set.
std::optional<DecodedFrames> decodeFrames(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                          foundation::ErrorOut error, std::size_t maxFrames = kMaxAnimationFrames);

std::optional<std::vector<std::uint8_t>> encodePNG(const coregraphics::CGImage& image);
// quality 0..100
std::optional<std::vector<std::uint8_t>> encodeJPEG(const coregraphics::CGImage& image, int quality);

}  // namespace uikit::codec
