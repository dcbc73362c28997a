#pragma once
// A bitmap drawing context over cairo. Coordinates are in points with the
// origin at the top left and y growing downwards; `scale` pixels per point.
// Pixels are BGRAPremultiplied and rows are padded to 64 bytes, as the
// platform's bitmap contexts are, so readers must go by bytesPerRow.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/coregraphics/CGImage.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace coregraphics {

// A bitmap larger than this (400 MB of pixels) is refused rather than allocated.
inline constexpr std::size_t kCGBitmapContextMaxPixels = 100'000'000;
// Cairo's limit on either side of a bitmap, in pixels; larger images cannot be drawn.
inline constexpr std::size_t kCGBitmapMaxSide = 32767;

class CGContext {
 public:
  // Nullptr when a side is 0 or over kCGBitmapMaxSide, the pixel count exceeds maxPixels, or the scale is not positive.
  // A transparent context starts clear; an opaque one starts black and its images have alpha 255.
  static std::shared_ptr<CGContext> createBitmap(std::size_t pixelWidth, std::size_t pixelHeight, CGFloat scale,
                                                 bool opaque, std::size_t maxPixels = kCGBitmapContextMaxPixels);
  ~CGContext();
  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  CGFloat scale() const { return scale_; }
  bool isOpaque() const { return opaque_; }

  void saveGState();
  void restoreGState();
  void translateCTM(CGFloat tx, CGFloat ty);
  void scaleCTM(CGFloat sx, CGFloat sy);
  void concatCTM(const CGAffineTransform& transform);

  void setFillColor(const CGColor& color);
  void fillRect(const CGRect& rect);
  // Makes the rectangle fully transparent.
  void clearRect(const CGRect& rect);

  // The current path: add shapes, then clip to it or fill it (either consumes it).
  void addRect(const CGRect& rect);
  // The radius is limited to half of the shorter side.
  void addRoundedRect(const CGRect& rect, CGFloat radius);
  void clip();
  void fillPath();

  // Draws the image upright, stretched to fill the rectangle.
  void drawImage(const CGRect& rect, const CGImage& image);

  // Fills the rectangle with the fill colour where the image, stretched over it, has alpha.
  void fillRectMaskedByImage(const CGRect& rect, const CGImage& mask);

  // A copy of the pixels drawn so far.
  CGImageRef makeImage() const;

  // The cairo context, for drawing text with pango.
  cairo_t* cairoContext() { return cr_; }

  CGContext(std::size_t width, std::size_t height, std::size_t bytesPerRow, CGFloat scale, bool opaque,
            std::unique_ptr<std::uint8_t[]> pixels);

 private:
  std::size_t width_;
  std::size_t height_;
  std::size_t bytesPerRow_;
  CGFloat scale_;
  bool opaque_;
  std::unique_ptr<std::uint8_t[]> pixels_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

using CGContextRef = std::shared_ptr<CGContext>;

}  // namespace coregraphics
