/*
 * Implements a bitmap drawing context as a cairo ARGB32 image surface over a zeroed, row-aligned
 * pixel buffer that the context owns. createBitmap checks the size and scale and allocates the
 * buffer; the constructor then builds the surface and the cairo context and applies the scale, so
 * that later coordinates are in points. Drawing calls go straight to the one cairo_t. Non-finite
 * rectangles and singular transforms are dropped before they reach cairo. fillRect, drawImage and
 * fillRectMaskedByImage copy the path under construction and put it back afterwards. makeImage
 * wraps the buffer bytes in a new image, with alpha forced to 255 when the context is opaque.
 */
#include "platform/coregraphics/CGContext.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace coregraphics {

// Cairo's ARGB32 pixels are native-endian 32-bit words, so only on a little-endian host do their
// bytes lie in memory as B, G, R, A, matching BGRAPremultiplied.
static_assert(std::endian::native == std::endian::little, "the BGRA byte order assumes a little-endian host");

namespace {

// Row lengths are rounded up to a multiple of this; a 10-pixel row needs 40 bytes and gets 64.
constexpr std::size_t kRowAlignment = 64;

// A NaN or infinity anywhere in the rectangle makes every caller ignore the request.
bool finite(const CGRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

// A cairo surface over the image's pixels, or nullptr when cairo cannot take its size.
// Contexts' own layout is used in place; anything else is converted into `scratch`.
cairo_surface_t* sourceSurface(const CGImage& image, std::vector<std::uint8_t>& scratch) {
  const int w = static_cast<int>(image.width());
  const int h = static_cast<int>(image.height());
  // Cairo's own row length for w pixels, used only when the pixels are copied into scratch.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  // Callers treat nullptr as nothing to draw.
  if (image.width() > kCGBitmapMaxSide || image.height() > kCGBitmapMaxSide) return nullptr;
  // The borrowing path needs a row length that is a multiple of 4 and fits cairo's int stride;
  // other premultiplied images fall through to a copy.
  if (image.pixelFormat() == CGImagePixelFormat::BGRAPremultiplied && image.bytesPerRow() % 4 == 0 &&
      image.bytesPerRow() <= static_cast<std::size_t>(INT32_MAX)) {
    // Cairo only reads a source surface.
    auto* data = const_cast<unsigned char*>(image.row(0));
    return cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w, h, static_cast<int>(image.bytesPerRow()));
  }
  // The surface made below borrows scratch, so the caller must destroy the surface before scratch
  // goes out of scope.
  scratch.assign(static_cast<std::size_t>(stride) * h, 0);
  for (std::size_t y = 0; y < image.height(); ++y) {
    const std::uint8_t* in = image.row(y);
    std::uint8_t* out = scratch.data() + y * stride;
    if (image.pixelFormat() == CGImagePixelFormat::BGRAPremultiplied) {
      // Already premultiplied: each row is copied as is, without the source's row padding.
      std::memcpy(out, in, image.width() * 4);
      continue;
    }
    // Other formats: bytes 0 and 2 swap places, and each colour byte is passed through premultiply
    // with the alpha from byte 3.
    for (std::size_t x = 0; x < image.width(); ++x, in += 4, out += 4) {
      const std::uint8_t a = in[3];
      out[0] = premultiply(in[2], a);
      out[1] = premultiply(in[1], a);
      out[2] = premultiply(in[0], a);
      out[3] = a;
    }
  }
  return cairo_image_surface_create_for_data(scratch.data(), CAIRO_FORMAT_ARGB32, w, h, stride);
}

// Puts back a path taken with cairo_copy_path.
void restorePath(cairo_t* cr, cairo_path_t* path) {
  if (!path) return;
  // cairo_copy_path can return a path in an error state; it is still destroyed, but not appended.
  if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, path);
  cairo_path_destroy(path);
}

}  // namespace

std::shared_ptr<CGContext> CGContext::createBitmap(std::size_t pixelWidth, std::size_t pixelHeight, CGFloat scale,
                                                   bool opaque, std::size_t maxPixels) {
  // Written as !(scale > 0) so that a NaN scale is also refused.
  if (pixelWidth == 0 || pixelHeight == 0 || !(scale > 0) || !std::isfinite(scale)) return nullptr;
  if (pixelWidth > kCGBitmapMaxSide || pixelHeight > kCGBitmapMaxSide) return nullptr;
  std::size_t pixels = 0;
  if (__builtin_mul_overflow(pixelWidth, pixelHeight, &pixels) || pixels > maxPixels) return nullptr;
  // For example, a 1000-pixel row needs 4000 bytes and is rounded up to 4032. The width limit
  // above keeps this from overflowing.
  const std::size_t bytesPerRow = (pixelWidth * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  std::size_t length = 0;
  if (__builtin_mul_overflow(bytesPerRow, pixelHeight, &length)) return nullptr;
  // nothrow new turns a failed allocation into a nullptr result instead of an exception.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[length]);
  if (!buffer) return nullptr;
  // All-zero premultiplied pixels are fully transparent, so a transparent context starts clear.
  std::memset(buffer.get(), 0, length);
  auto context = std::make_shared<CGContext>(pixelWidth, pixelHeight, bytesPerRow, scale, opaque, std::move(buffer));
  // The constructor leaves cr_ null on any cairo failure; the half-built context and its buffer
  // are freed here.
  if (!context->cr_) return nullptr;
  return context;
}

CGContext::CGContext(std::size_t width, std::size_t height, std::size_t bytesPerRow, CGFloat scale, bool opaque,
                     std::unique_ptr<std::uint8_t[]> pixels)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), scale_(scale), opaque_(opaque),
      pixels_(std::move(pixels)) {
  // The surface borrows pixels_; the destructor releases it before the members, pixels_ among
  // them, are freed.
  surface_ = cairo_image_surface_create_for_data(pixels_.get(), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                 static_cast<int>(height), static_cast<int>(bytesPerRow));
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return;
  }
  // cairo_create returns an object even on failure, so its status has to be checked.
  cr_ = cairo_create(surface_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cr_ = nullptr;
    return;
  }
  if (opaque_) {
    cairo_set_source_rgb(cr_, 0, 0, 0);
    // Painted before the scale is applied; paint covers the whole surface either way.
    cairo_paint(cr_);
  }
  // With scale 2, a 10×10-point rectangle covers 20×20 pixels.
  cairo_scale(cr_, scale, scale);
  // The fill colour starts as opaque black.
  cairo_set_source_rgba(cr_, 0, 0, 0, 1);
}

CGContext::~CGContext() {
  // The context is destroyed before the surface it draws on.
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void CGContext::saveGState() { cairo_save(cr_); }
void CGContext::restoreGState() { cairo_restore(cr_); }
void CGContext::translateCTM(CGFloat tx, CGFloat ty) { cairo_translate(cr_, tx, ty); }
void CGContext::scaleCTM(CGFloat sx, CGFloat sy) {
  // Cairo puts the context in an error state for ever on a singular matrix.
  if (sx == 0 || sy == 0 || !std::isfinite(sx) || !std::isfinite(sy)) return;
  cairo_scale(cr_, sx, sy);
}
void CGContext::concatCTM(const CGAffineTransform& t) {
  cairo_matrix_t m, inverse;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  // cairo_matrix_invert works in place, so a copy is tested and m is left intact for
  // cairo_transform.
  inverse = m;
  // Cairo puts the context in an error state for ever on a singular matrix.
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return;
  cairo_transform(cr_, &m);
}

void CGContext::setFillColor(const CGColor& color) {
  // Components are clamped to 0..1 and a non-finite one becomes 0; red 1.5 gives 1, alpha −0.2
  // gives 0.
  auto unit = [](CGFloat v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  cairo_set_source_rgba(cr_, unit(color.red), unit(color.green), unit(color.blue), unit(color.alpha));
}

void CGContext::fillRect(const CGRect& rect) {
  if (!finite(rect)) return;
  // Filling a rectangle leaves the path under construction alone.
  cairo_path_t* path = cairo_copy_path(cr_);
  cairo_new_path(cr_);
  const CGRect r = rect.standardized();
  cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_fill(cr_);
  restorePath(cr_, path);
}

void CGContext::clearRect(const CGRect& rect) {
  if (!finite(rect)) return;
  // The save and restore scope the CLEAR operator so later fills composite normally.
  cairo_save(cr_);
  cairo_new_path(cr_);
  const CGRect r = rect.standardized();
  cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CGContext::addRect(const CGRect& rect) {
  if (!finite(rect)) return;
  const CGRect r = rect.standardized();
  cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void CGContext::addRoundedRect(const CGRect& rect, CGFloat radius) {
  if (!finite(rect)) return;
  const CGRect r = rect.standardized();
  // A 100×40 rectangle with radius 30 gets radius 20; a NaN radius becomes 0 and gives a plain
  // rectangle.
  CGFloat rad = std::isfinite(radius) ? std::clamp(radius, 0.0, std::min(r.size.width, r.size.height) / 2) : 0;
  if (rad <= 0) {
    addRect(r);
    return;
  }
  const CGFloat x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  // Starting a sub-path stops the first arc from being joined to the previous current point by a
  // line.
  cairo_new_sub_path(cr_);
  // Four quarter-circles go clockwise on screen from the top right corner; cairo_arc's joining
  // lines form the straight edges.
  cairo_arc(cr_, x1 - rad, y0 + rad, rad, -std::numbers::pi / 2, 0);
  cairo_arc(cr_, x1 - rad, y1 - rad, rad, 0, std::numbers::pi / 2);
  cairo_arc(cr_, x0 + rad, y1 - rad, rad, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr_, x0 + rad, y0 + rad, rad, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr_);
}

void CGContext::clip() { cairo_clip(cr_); }
void CGContext::fillPath() { cairo_fill(cr_); }

void CGContext::drawImage(const CGRect& rect, const CGImage& image) {
  if (!finite(rect)) return;
  const CGRect r = rect.standardized();
  if (r.isEmpty()) return;
  std::vector<std::uint8_t> scratch;
  cairo_surface_t* source = sourceSurface(image, scratch);
  if (!source) return;
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    return;
  }
  cairo_save(cr_);
  // cairo_save does not keep the path, so it is copied here before the clip rectangle replaces it.
  cairo_path_t* path = cairo_copy_path(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_clip(cr_);
  cairo_translate(cr_, r.origin.x, r.origin.y);
  // This maps image pixels onto the rectangle; a 200-pixel-wide image in a 100-point-wide
  // rectangle is scaled by 0.5.
  cairo_scale(cr_, r.size.width / double(image.width()), r.size.height / double(image.height()));
  cairo_set_source_surface(cr_, source, 0, 0);
  // Padding keeps the image's edges from fading into the transparency around it.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  restorePath(cr_, path);
  // Finishing first makes cairo let go of the borrowed bytes before the surface is released.
  cairo_surface_finish(source);
  cairo_surface_destroy(source);
}

void CGContext::fillRectMaskedByImage(const CGRect& rect, const CGImage& mask) {
  if (!finite(rect)) return;
  const CGRect r = rect.standardized();
  if (r.isEmpty()) return;
  std::vector<std::uint8_t> scratch;
  cairo_surface_t* source = sourceSurface(mask, scratch);
  if (!source) return;
  if (cairo_surface_status(source) == CAIRO_STATUS_SUCCESS) {
    cairo_save(cr_);
    cairo_path_t* path = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cr_);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    cairo_matrix_t m;
    // Pattern space maps user space onto the mask's pixels.
    cairo_matrix_init_scale(&m, double(mask.width()) / r.size.width, double(mask.height()) / r.size.height);
    // The translation applies before the scale: with origin x 10, width 50 and a 100-pixel mask,
    // user x 35 maps to (35−10)×2 = pixel 50.
    cairo_matrix_translate(&m, -r.origin.x, -r.origin.y);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Paints the current source, the fill colour, weighted by the mask's alpha, inside the clip.
    cairo_mask(cr_, pattern);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr_);
    restorePath(cr_, path);
    cairo_surface_finish(source);
  }
  cairo_surface_destroy(source);
}

CGImageRef CGContext::makeImage() const {
  // The flush makes sure cairo's pending drawing has reached pixels_ before it is read.
  cairo_surface_flush(surface_);
  // Takes the whole buffer, row padding included: bytesPerRow_ × height_ bytes.
  auto bytes = std::make_shared<CGDataProvider::Bytes>(pixels_.get(), pixels_.get() + bytesPerRow_ * height_);
  if (opaque_) {
    for (std::size_t y = 0; y < height_; ++y) {
      std::uint8_t* row = bytes->data() + y * bytesPerRow_;
      for (std::size_t x = 0; x < width_; ++x) row[x * 4 + 3] = 255;
    }
  }
  // The image keeps the context's padded row length, so readers must go by bytesPerRow.
  return CGImage::create(width_, height_, bytesPerRow_, CGImagePixelFormat::BGRAPremultiplied, std::move(bytes));
}

}  // namespace coregraphics
