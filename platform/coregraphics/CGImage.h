#pragma once
// A bitmap image: 8 bits per component, 4 components per pixel, rows of
// `bytesPerRow` bytes (which may be longer than the pixels of a row).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/coregraphics/CGDataProvider.h"

namespace coregraphics {

enum class CGImagePixelFormat {
  // Bytes B, G, R, A, colours premultiplied by alpha: the bitmap contexts' own
  // 32-bit little-endian, alpha-first layout, which the decoders also produce.
  BGRAPremultiplied,
  // Bytes R, G, B, A, colours not premultiplied.
  RGBA,
};

class CGImage;
using CGImageRef = std::shared_ptr<const CGImage>;

class CGImage {
 public:
  // Nullptr when a side is 0, a row is shorter than width × 4 bytes, or the
  // bytes do not cover every row (the last row need not carry its padding).
  static CGImageRef create(std::size_t width, std::size_t height, std::size_t bytesPerRow, CGImagePixelFormat format,
                           std::shared_ptr<const CGDataProvider::Bytes> bytes);

  // The number of bytes that `height` rows of `width` pixels need; 0 when it overflows.
  static std::size_t requiredLength(std::size_t width, std::size_t height, std::size_t bytesPerRow);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bitsPerComponent() const { return 8; }
  std::size_t bitsPerPixel() const { return 32; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  CGImagePixelFormat pixelFormat() const { return format_; }
  const std::shared_ptr<const CGDataProvider>& dataProvider() const { return provider_; }
  const std::uint8_t* row(std::size_t y) const { return provider_->data().data() + y * bytesPerRow_; }

  // Red, green, blue and alpha (not premultiplied) of the pixel at column x, row y.
  std::array<std::uint8_t, 4> rgbaAt(std::size_t x, std::size_t y) const;
  // True when every pixel has alpha 255.
  bool isOpaque() const;

  CGImage(std::size_t width, std::size_t height, std::size_t bytesPerRow, CGImagePixelFormat format,
          std::shared_ptr<const CGDataProvider> provider)
      : width_(width), height_(height), bytesPerRow_(bytesPerRow), format_(format), provider_(std::move(provider)) {}

 private:
  std::size_t width_;
  std::size_t height_;
  std::size_t bytesPerRow_;
  CGImagePixelFormat format_;
  std::shared_ptr<const CGDataProvider> provider_;
};

// Premultiplies a colour component by alpha, rounding to nearest.
inline std::uint8_t premultiply(std::uint8_t component, std::uint8_t alpha) {
  unsigned t = unsigned(component) * alpha + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}
// The inverse of premultiply (0 for a fully transparent pixel).
inline std::uint8_t unpremultiply(std::uint8_t component, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  unsigned v = (unsigned(component) * 255 + alpha / 2) / alpha;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

}  // namespace coregraphics
