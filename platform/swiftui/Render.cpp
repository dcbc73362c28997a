/*
 * Draws a placed tree by walking it depth-first. Shapes fill their frame with the foreground
 * colour scaled by the inherited opacity, images are drawn into their frame, and text goes through
 * drawText with the inherited font and line limit. A clip saves the graphics state, clips to its
 * shape, draws its children and restores the state; every other kind only draws its children in
 * order, so children placed earlier paint underneath. renderImage repeats the same walk once per
 * band of rows, into a fresh bitmap shifted up to that band, and copies each band's rows into one
 * shared buffer that becomes the image.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/coregraphics/CGContext.h"
#include "platform/swiftui/Layout.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/uikit/UIImage.h"

namespace swiftui {
namespace {

// Only adds the outline to the current path; the caller then fills it or clips to it.
void addShape(coregraphics::CGContext& context, const Shape& shape, const CGRect& frame) {
  switch (shape.kind) {
    case ShapeKind::rectangle:
      context.addRect(frame);
      break;
    case ShapeKind::roundedRectangle:
      context.addRoundedRect(frame, shape.cornerRadius);
      break;
    case ShapeKind::circle: {
      // The largest circle centred in the frame.
      CGFloat side = std::min(frame.size.width, frame.size.height);
      // For a 40 x 20 frame at the origin: side 20, square at (10, 0), and a corner radius of 10
      // turns it into a circle.
      CGRect square{{frame.origin.x + (frame.size.width - side) / 2, frame.origin.y + (frame.size.height - side) / 2},
                    {side, side}};
      context.addRoundedRect(square, side / 2);
      break;
    }
  }
}

void draw(const Placed& placed, coregraphics::CGContext& context) {
  const Node& node = *placed.node;
  const Environment& env = placed.environment;
  switch (node.kind) {
    case NodeKind::shape: {
      Color color = env.foreground;
      // Opacity scales the alpha, so a colour with alpha 1 under opacity 0.5 fills at alpha 0.5.
      color.alpha *= env.opacity;
      context.setFillColor(color);
      addShape(context, node.shape, placed.frame);
      context.fillPath();
      return;
    }
    case NodeKind::image:
      // Skipped when the node has no image, the image has no bitmap, or the frame is empty.
      if (node.image && node.image->CGImage() && !placed.frame.isEmpty())
        context.drawImage(placed.frame, *node.image->CGImage());
      return;
    case NodeKind::text: {
      Color color = env.foreground;
      color.alpha *= env.opacity;
      drawText(context.cairoContext(), node.text, env.font, placed.frame, env.lineLimit, color);
      return;
    }
    case NodeKind::clip:
      // Saving first lets restoreGState remove the clip, so siblings drawn later are not clipped
      // too.
      context.saveGState();
      addShape(context, node.shape, placed.frame);
      context.clip();
      for (auto& child : placed.children) draw(child, context);
      context.restoreGState();
      return;
    default:
      for (auto& child : placed.children) draw(child, context);
  }
}
}  // namespace

void render(const Placed& root, coregraphics::CGContext& context) { draw(root, context); }

coregraphics::CGImageRef renderImage(const Placed& root, std::size_t pixelWidth, std::size_t pixelHeight,
                                     CGFloat scale, std::size_t bandRows) {
  // The negated comparison also rejects a NaN scale.
  if (pixelWidth == 0 || pixelHeight == 0 || bandRows == 0 || pixelWidth > coregraphics::kCGBitmapMaxSide ||
      pixelHeight > coregraphics::kCGBitmapMaxSide || !(scale > 0))
    return nullptr;
  const std::size_t stride = pixelWidth * 4;
  auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>();
  // An allocation too large for memory returns nullptr instead of throwing.
  try {
    pixels->resize(stride * pixelHeight);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // For pixelHeight 300 and bandRows 128, the bands start at rows 0, 128 and 256 and hold 128, 128
  // and 44 rows.
  for (std::size_t top = 0; top < pixelHeight; top += bandRows) {
    const std::size_t rows = std::min(bandRows, pixelHeight - top);
    auto band = coregraphics::CGContext::createBitmap(pixelWidth, rows, scale, false);
    if (!band) return nullptr;
    // A whole number of pixels up: the band's pixels are the picture's rows from `top`.
    band->translateCTM(0, -static_cast<CGFloat>(top) / scale);
    draw(root, *band);
    auto image = band->makeImage();
    // Each band row y lands at picture row top + y, with 4 bytes per pixel.
    for (std::size_t y = 0; y < rows; ++y)
      std::memcpy(pixels->data() + (top + y) * stride, image->row(y), stride);
  }
  return coregraphics::CGImage::create(pixelWidth, pixelHeight, stride, coregraphics::CGImagePixelFormat::BGRAPremultiplied,
                                       std::move(pixels));
}

}  // namespace swiftui
