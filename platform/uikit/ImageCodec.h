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

namespace uikit::codec {

enum class ImageFormat { Unknown, PNG, JPEG, WebP, GIF };

ImageFormat sniffFormat(const std::uint8_t* bytes, std::size_t length);

// A bitmap in the BGRAPremultiplied format, or null with the error set (UIImageErrorDomain).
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
