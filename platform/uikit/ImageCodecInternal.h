#pragma once
// Pieces shared by the full and the reduced decoders.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <jpeglib.h>

#include "platform/coregraphics/CGImage.h"
#include "platform/foundation/NSError.h"
#include "platform/uikit/UIImage.h"

namespace uikit::codec::internal {

// Sets the decoding error and gives no picture.
inline coregraphics::CGImageRef fail(foundation::ErrorOut error, UIImageErrorCode code, const std::string& description) {
  foundation::setError(error, foundation::NSError::make(UIImageErrorDomain, code, description));
  return nullptr;
}

// Whether a picture of this size has pixels and no more than `maxPixels` of them.
inline bool withinCap(std::size_t width, std::size_t height, std::size_t maxPixels) {
  std::size_t pixels = 0;
  return width > 0 && height > 0 && !__builtin_mul_overflow(width, height, &pixels) && pixels <= maxPixels;
}

inline std::string tooLarge(std::size_t width, std::size_t height) {
  return "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is over the decoding limit";
}

// Whole pictures, upright.
coregraphics::CGImageRef decodeBMP(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                   foundation::ErrorOut error);
coregraphics::CGImageRef decodeTIFF(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                    foundation::ErrorOut error);

// The orientation of a JPEG whose APP1 segments were kept (jpeg_save_markers) and whose
// header has been read.
int jpegOrientation(const jpeg_decompress_struct& cinfo);

// A progressive JPEG holds every coefficient while it decodes, at any output scale: six
// bytes a pixel in 4:4:4, three in 4:2:0. Up to kSmallCoefficientBytes any number of
// decodes may do so at once; up to kLargeCoefficientBytes (a 3000 x 3000 picture in 4:4:4
// and a little over) one at a time, in turn; beyond that the decode is refused.
inline constexpr long kSmallCoefficientBytes = 32L * 1024 * 1024;
inline constexpr long kLargeCoefficientBytes = 56L * 1000 * 1000;

// The bytes the coefficients of the JPEG need (0 for a sequential one); its header has
// been read.
long progressiveCoefficientBytes(const jpeg_decompress_struct& cinfo);

// Held by the one decode that uses the large budget; the others wait for it, which is
// bounded by that decode's own (capped) work.
std::mutex& largeCoefficientBudget();

}  // namespace uikit::codec::internal
