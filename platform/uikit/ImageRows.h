#pragma once
// A picture's full-size pixels handed over a row at a time, for work that needs every
// pixel but never the whole picture at once: JPEG a scanline at a time, PNG row by row
// (an interlaced one pass by pass), WebP in bands of rows. GIF, animated WebP, BMP and
// TIFF are decoded whole first (upright), within the pixel cap.
#include <cstddef>
#include <cstdint>

#include "platform/foundation/NSError.h"
#include "platform/uikit/ImageThumbnail.h"

namespace uikit::codec {

class ImageRowConsumer {
 public:
  virtual ~ImageRowConsumer() = default;
  // The pixels as stored, and how they turn upright (1 to 8). False stops the decode,
  // which then fails without an error.
  virtual bool begin(PixelSize stored, int orientation) = 0;
  // Row `y` of the stored picture, premultiplied B, G, R, A: every row once, in order.
  virtual void row(std::size_t y, const std::uint8_t* pixels) = 0;
  // For an interlaced picture instead of `row`: `count` pixels of row `y` at columns
  // x0, x0 + step, ...; every pixel once, rows in no particular order.
  virtual void run(std::size_t y, std::size_t x0, std::size_t step, std::size_t count,
                   const std::uint8_t* pixels) = 0;
};

// Decodes every pixel into `consumer`. The picture may have at most `maxPixels`
// pixels; a progressive JPEG may hold at most `maxCoefficientBytes` of coefficients
// (over the budget that any number of decodes may share at once, one decode at a time).
// False with the error set when the bytes do not decode; false without one when the
// consumer stopped.
bool decodeRows(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, std::size_t maxCoefficientBytes,
                ImageRowConsumer& consumer, foundation::ErrorOut error);

// The coefficient memory of a 3000 x 3000 progressive JPEG in 4:4:4, and a little over.
std::size_t largeProgressiveJpegBytes();

}  // namespace uikit::codec
