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

enum class ImageFormat { Unknown, PNG, JPEG, WebP };

ImageFormat sniffFormat(const std::uint8_t* bytes, std::size_t length);

// A bitmap in the BGRAPremultiplied format, or null with the error set (UIImageErrorDomain).
coregraphics::CGImageRef decode(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                foundation::ErrorOut error);

std::optional<std::vector<std::uint8_t>> encodePNG(const coregraphics::CGImage& image);
// quality 0..100
std::optional<std::vector<std::uint8_t>> encodeJPEG(const coregraphics::CGImage& image, int quality);

}  // namespace uikit::codec
