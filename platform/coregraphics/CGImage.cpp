/*
 * Checks pixel buffers before wrapping them in an image, and reads pixels back as straight RGBA.
 * create() accepts a buffer only when requiredLength confirms that every row fits. After that,
 * row() and rgbaAt() index the buffer directly and expect x and y to lie inside the image.
 */
#include "platform/coregraphics/CGImage.h"

namespace coregraphics {

std::size_t CGImage::requiredLength(std::size_t width, std::size_t height, std::size_t bytesPerRow) {
  std::size_t rowBytes = 0, before = 0, total = 0;
  // A zero side gives 0, which create treats as a failure just like an overflow. Otherwise every
  // row but the last takes a full stride and the last takes only its pixels: 4×3 at stride 20
  // needs 2·20 + 16 = 56.
  if (width == 0 || height == 0) return 0;
  if (__builtin_mul_overflow(width, std::size_t{4}, &rowBytes)) return 0;
  if (__builtin_mul_overflow(height - 1, bytesPerRow, &before)) return 0;
  if (__builtin_add_overflow(before, rowBytes, &total)) return 0;
  return total;
}

CGImageRef CGImage::create(std::size_t width, std::size_t height, std::size_t bytesPerRow, CGImagePixelFormat format,
                           std::shared_ptr<const CGDataProvider::Bytes> bytes) {
  // Dividing the stride by 4, rather than multiplying the width by 4, rejects rows too short for
  // their pixels without any risk of overflow.
  if (!bytes || width == 0 || height == 0 || bytesPerRow / 4 < width) return nullptr;
  std::size_t needed = requiredLength(width, height, bytesPerRow);
  if (needed == 0 || bytes->size() < needed) return nullptr;
  return std::make_shared<const CGImage>(width, height, bytesPerRow, format,
                                         std::make_shared<const CGDataProvider>(std::move(bytes)));
}

std::array<std::uint8_t, 4> CGImage::rgbaAt(std::size_t x, std::size_t y) const {
  const std::uint8_t* p = row(y) + x * 4;
  if (format_ == CGImagePixelFormat::RGBA) return {p[0], p[1], p[2], p[3]};
  std::uint8_t a = p[3];
  // The stored byte order is B, G, R, so bytes 2, 1 and 0 give red, green and blue.
  return {unpremultiply(p[2], a), unpremultiply(p[1], a), unpremultiply(p[0], a), a};
}

bool CGImage::isOpaque() const {
  for (std::size_t y = 0; y < height_; ++y) {
    const std::uint8_t* p = row(y);
    for (std::size_t x = 0; x < width_; ++x)
      if (p[x * 4 + 3] != 255) return false;
  }
  return true;
}

}  // namespace coregraphics
