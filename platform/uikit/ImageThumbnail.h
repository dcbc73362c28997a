#pragma once
// Decoding at a reduced size, for pictures drawn much smaller than they are. The
// full-size pixels are never held: JPEG is decoded by the library at a reduced scale,
// PNG row by row (an interlaced one pass by pass), WebP through its own scaler; each
// then goes through a box filter to the exact size, upright. A GIF or an animated WebP
// (its first frame), a BMP and a TIFF are decoded whole first, within the pixel cap of
// a whole decode.
#include <cstddef>
#include <cstdint>

#include "platform/coregraphics/CGImage.h"
#include "platform/foundation/NSError.h"

namespace uikit::codec {

// The reduced size, never larger than the image: the smallest that keeps the shorter
// side at least `fillSide` pixels (a picture filling a square of that side) and the
// longer side at least `fitSide`, with the longer side at most `maxSide` (0: no limit).
struct ThumbnailSize {
  std::size_t fillSide = 0;
  std::size_t fitSide = 0;
  std::size_t maxSide = 0;
};

struct PixelSize {
  std::size_t width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

PixelSize thumbnailPixelSize(PixelSize image, const ThumbnailSize& target);

// As decode, at the reduced size. `maxSourcePixels` caps the image's own pixels (which
// bounds the work); `maxFullDecodePixels` the pixels of a picture decoded whole, and the
// sums of an interlaced PNG's passes (eight bytes a channel of the reduced size).
coregraphics::CGImageRef decodeThumbnail(const std::uint8_t* bytes, std::size_t length, const ThumbnailSize& target,
                                         std::size_t maxSourcePixels, std::size_t maxFullDecodePixels,
                                         foundation::ErrorOut error);

// A decoded picture (premultiplied B, G, R, A) reduced with the same box filter to
// the size for `target`; the picture itself when that is its own size or it is in
// another layout, null when the reduced pixels cannot be had.
coregraphics::CGImageRef reduceImage(const coregraphics::CGImageRef& image, const ThumbnailSize& target);

}  // namespace uikit::codec
