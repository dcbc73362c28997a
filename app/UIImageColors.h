#pragma once
// The four colours of an image meant to be used together: a background from its
// most frequent colours, and primary, secondary and detail colours that stand
// out against it. The widget extension compiles these same sources.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

// How far the image is scaled down before its pixels are counted: the raw value is
// the length in points of the working copy's longer side (0: the image's own size).
enum class UIImageColorsQuality { lowest, low, high, highest };

coregraphics::CGFloat rawValue(UIImageColorsQuality quality);
// Exactly 50, 100, 250 or 0; any other number gives no quality.
std::optional<UIImageColorsQuality> UIImageColorsQualityFromRawValue(coregraphics::CGFloat rawValue);

struct UIImageColors {
  std::optional<uikit::UIColor> background;
  std::optional<uikit::UIColor> primary;
  std::optional<uikit::UIColor> secondary;
  std::optional<uikit::UIColor> detail;
  std::string primaryHex;
  std::string secondaryHex;
  std::string backgroundHex;
  std::string detailHex;

  UIImageColors(uikit::UIColor background, uikit::UIColor primary, uikit::UIColor secondary, uikit::UIColor detail);

  // "#RRGGBB" of the colour's components × 255, rounded half away from zero.
  static std::string hexString(const uikit::UIColor& color);
};

// A packed colour key and how many pixels have it.
struct UIImageColorsCounter {
  double color = 0;
  long count = 0;
};

// The colours of the image, or nullopt when it cannot be redrawn or has no pixels.
// Synchronous, on the caller's thread; keeps nothing between calls.
std::optional<UIImageColors> getColors(const uikit::UIImage& image, UIImageColorsQuality quality);
// The colours at `quality` of the picture in encoded bytes (PNG, JPEG, WebP, GIF, BMP,
// TIFF), upright, as getColors gives them for the decoded picture: the working copy is
// made from the full-size rows fed one at a time, never the whole picture (GIF, animated
// WebP, BMP and TIFF aside, which decode whole). Nullopt when the bytes do not decode, the
// picture has more than `maxPixels` pixels, or it gives no colours. A progressive JPEG
// holds its coefficients (up to six bytes a pixel) within `maxCoefficientBytes`; 0 is
// the reduced decoder's limit (a 3000 x 3000 picture in 4:4:4).
std::optional<UIImageColors> getColorsOfImageData(const std::uint8_t* bytes, std::size_t length,
                                                  UIImageColorsQuality quality, std::size_t maxPixels,
                                                  std::size_t maxCoefficientBytes = 0);
// Runs getColors on the global queue and calls the completion on the main queue.
void getColors(std::shared_ptr<uikit::UIImage> image, UIImageColorsQuality quality,
               std::function<void(std::optional<UIImageColors>)> completion);

// The steps of the extraction, on packed keys red × 1,000,000 + green × 1,000 + blue.
namespace uiimagecolors {

double packedKey(int red, int green, int blue);
int redOf(double key);
int greenOf(double key);
int blueOf(double key);

bool isBlackOrWhite(double key);
bool isDarkColor(double key);
bool isContrastingColor(double key, double other);
bool isDistinct(double key, double other);
double withMinimumSaturation(double key, double saturation);

// The size in points of the working copy of an image of `size`.
coregraphics::CGSize workingSize(coregraphics::CGSize size, UIImageColorsQuality quality);

// The working copy at `size` points on the screen's scale, each pixel the average of the
// area it covers (a side that ends inside a pixel covers that pixel in part, as a drawing
// does), for a premultiplied picture that shrinks, or keeps its size, on both sides; null
// otherwise, where the drawing context redraws it. Between a shrink by 4/3 and by 16 it
// stays within one level of that redraw.
coregraphics::CGImageRef areaReducedCopy(const uikit::UIImage& image, coregraphics::CGSize size);

}  // namespace uiimagecolors
