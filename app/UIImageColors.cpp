#include "app/UIImageColors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIScreen.h"

using coregraphics::CGFloat;
using coregraphics::CGSize;
using uikit::UIColor;
using uikit::UIImage;

coregraphics::CGFloat rawValue(UIImageColorsQuality quality) {
  switch (quality) {
    case UIImageColorsQuality::lowest:
      return 50;
    case UIImageColorsQuality::low:
      return 100;
    case UIImageColorsQuality::high:
      return 250;
    case UIImageColorsQuality::highest:
      return 0;
  }
  return 0;
}

std::optional<UIImageColorsQuality> UIImageColorsQualityFromRawValue(coregraphics::CGFloat value) {
  for (auto quality : {UIImageColorsQuality::lowest, UIImageColorsQuality::low, UIImageColorsQuality::high,
                       UIImageColorsQuality::highest})
    if (rawValue(quality) == value) return quality;
  return std::nullopt;
}

std::string UIImageColors::hexString(const UIColor& color) {
  CGFloat r = 0, g = 0, b = 0, a = 0;
  color.getRedGreenBlueAlpha(&r, &g, &b, &a);
  auto channel = [](CGFloat c) { return std::lround(static_cast<float>(c * 255.0)); };
  char text[32];
  std::snprintf(text, sizeof text, "#%02lX%02lX%02lX", static_cast<unsigned long>(channel(r)),
                static_cast<unsigned long>(channel(g)), static_cast<unsigned long>(channel(b)));
  return text;
}

UIImageColors::UIImageColors(UIColor background, UIColor primary, UIColor secondary, UIColor detail)
    : background(background),
      primary(primary),
      secondary(secondary),
      detail(detail),
      primaryHex(hexString(primary)),
      secondaryHex(hexString(secondary)),
      backgroundHex(hexString(background)),
      detailHex(hexString(detail)) {}

namespace uiimagecolors {

double packedKey(int red, int green, int blue) {
  return double(red) * 1000000 + double(green) * 1000 + double(blue);
}
namespace {
// Keys made here are whole numbers below 2^32; for them integer division gives the same channels.
bool isWholeKey(double key) { return key >= 0 && key < 4294967296.0 && key == std::floor(key); }
}  // namespace

int redOf(double key) {
  if (isWholeKey(key)) return static_cast<int>(static_cast<std::uint32_t>(key) / 1000000 % 1000000);
  return static_cast<int>(std::fmod(std::floor(key / 1000000), 1000000));
}
int greenOf(double key) {
  if (isWholeKey(key)) return static_cast<int>(static_cast<std::uint32_t>(key) / 1000 % 1000);
  return static_cast<int>(std::fmod(std::floor(key / 1000), 1000));
}
int blueOf(double key) {
  if (isWholeKey(key)) return static_cast<int>(static_cast<std::uint32_t>(key) % 1000);
  return static_cast<int>(std::fmod(key, 1000));
}

// The colour tests on channels; the forms on keys decode them first.
namespace {
bool isDarkRGB(double r, double g, double b) { return (0.2126 * r + 0.7152 * g + 0.0722 * b) < 127.5; }
double contrastLuminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b + 12.75; }
bool contrasts(double la, double lb) {
  const double ratio = la > lb ? la / lb : (lb > la ? lb / la : 1.0);
  return ratio > 1.6;
}

// The channels of a colour with at least saturation `s`, keeping its hue and value. False
// (and `out` untouched) when the colour is saturated enough already.
bool saturateRGB(int red, int green, int blue, double s, int out[3]) {
  const double R = red / 255.0, G = green / 255.0, B = blue / 255.0;
  const double V = std::max({R, G, B});
  const double C = V - std::min({R, G, B});
  const double S = V == 0 ? 0 : C / V;
  if (S >= s) return false;

  double H = 0;
  if (C == 0) {
    H = 0;
  } else if (R == V) {
    H = (G - B) / C;  // within [-1, 1], where a remainder by 6 changes nothing
  } else if (G == V) {
    H = 2 + (B - R) / C;
  } else {
    H = 4 + (R - G) / C;
  }
  if (H < 0) H += 6;

  const double c = V * s;
  // H mod 2 for H in [0, 6]; each subtraction is exact.
  const double hMod2 = H >= 4 ? H - 4 : H >= 2 ? H - 2 : H;
  const double X = c * (1 - std::fabs(hMod2 - 1));
  double r = 0, g = 0, b = 0;
  if (0 <= H && H <= 1) {
    r = c, g = X;
  } else if (H <= 2) {
    r = X, g = c;
  } else if (H <= 3) {
    g = c, b = X;
  } else if (H <= 4) {
    g = X, b = c;
  } else if (H <= 5) {
    r = X, b = c;
  } else if (H < 6) {
    r = c, b = X;
  }
  const double m = V - c;
  out[0] = static_cast<int>(std::floor(255 * (r + m)));
  out[1] = static_cast<int>(std::floor(255 * (g + m)));
  out[2] = static_cast<int>(std::floor(255 * (b + m)));
  return true;
}
}  // namespace

bool isBlackOrWhite(double key) {
  const int r = redOf(key), g = greenOf(key), b = blueOf(key);
  return (r > 232 && g > 232 && b > 232) || (r < 23 && g < 23 && b < 23);
}

bool isDarkColor(double key) { return isDarkRGB(redOf(key), greenOf(key), blueOf(key)); }

bool isContrastingColor(double key, double other) {
  return contrasts(contrastLuminance(redOf(key), greenOf(key), blueOf(key)),
                   contrastLuminance(redOf(other), greenOf(other), blueOf(other)));
}

namespace {
bool isNearGrey(double key) {
  const double r = redOf(key), g = greenOf(key), b = blueOf(key);
  return std::fabs(r - g) < 7.65 && std::fabs(r - b) < 7.65;
}
}  // namespace

bool isDistinct(double key, double other) {
  const double ra = redOf(key), ga = greenOf(key), ba = blueOf(key);
  const double rb = redOf(other), gb = greenOf(other), bb = blueOf(other);
  const bool apart = std::fabs(ra - rb) > 63.75 || std::fabs(ga - gb) > 63.75 || std::fabs(ba - bb) > 63.75;
  return apart && !(isNearGrey(key) && isNearGrey(other));
}

double withMinimumSaturation(double key, double s) {
  int rgb[3];
  if (!saturateRGB(redOf(key), greenOf(key), blueOf(key), s, rgb)) return key;
  return packedKey(rgb[0], rgb[1], rgb[2]);
}

CGSize workingSize(CGSize size, UIImageColorsQuality quality) {
  if (quality == UIImageColorsQuality::highest) return size;
  const CGFloat q = rawValue(quality);
  const CGFloat w = size.width, h = size.height;
  if (w < h) return {q / (h / w), q};
  return {q, q / (w / h)};
}

}  // namespace uiimagecolors

namespace {

using namespace uiimagecolors;

// The distinct colours of the counted pixels (alpha 127 and above) in key order, keys
// packed as red << 16 | green << 8 | blue, with how many pixels have each. Up to
// kSortedCountLimit pixels the keys are gathered and radix-sorted (8 bytes a pixel, all
// of it sequential); a larger picture counts into one slot per possible colour (64 MB).
class ColourCounts {
 public:
  static constexpr std::size_t kSortedCountLimit = std::size_t{1} << 22;

  ColourCounts(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
               bool bgra) {
    const int ri = bgra ? 2 : 0, gi = 1, bi = bgra ? 0 : 2;
    auto forEachPixel = [&](auto&& f) {
      for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* p = pixels + y * bytesPerRow;
        for (std::size_t x = 0; x < width; ++x, p += 4)
          if (p[3] >= 127) f(std::uint32_t(p[ri]) << 16 | std::uint32_t(p[gi]) << 8 | p[bi]);
      }
    };
    if (width * height <= kSortedCountLimit) {
      std::vector<std::uint32_t> keys;
      keys.reserve(width * height);
      forEachPixel([&](std::uint32_t rgb) { keys.push_back(rgb); });
      radixSort(keys);
      for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        keys_.push_back(keys[i]);
        counts_.push_back(static_cast<std::uint32_t>(j - i));
        i = j;
      }
    } else {
      std::vector<std::uint32_t> table(std::size_t{1} << 24, 0);
      forEachPixel([&](std::uint32_t rgb) { ++table[rgb]; });
      for (std::uint32_t rgb = 0; rgb < table.size(); ++rgb)
        if (table[rgb] != 0) {
          keys_.push_back(rgb);
          counts_.push_back(table[rgb]);
        }
    }
  }

  long count(std::uint32_t rgb) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), rgb);
    return it != keys_.end() && *it == rgb ? long(counts_[std::size_t(it - keys_.begin())]) : 0;
  }

  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) f(keys_[i], long(counts_[i]));
  }

 private:
  // Two stable passes over 12 bits each of the 24-bit keys.
  static void radixSort(std::vector<std::uint32_t>& keys) {
    std::vector<std::uint32_t> scratch(keys.size());
    for (unsigned shift : {0u, 12u}) {
      std::vector<std::size_t> start(4097, 0);
      for (std::uint32_t k : keys) ++start[((k >> shift) & 0xFFF) + 1];
      for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
      for (std::uint32_t k : keys) scratch[start[(k >> shift) & 0xFFF]++] = k;
      keys.swap(scratch);
    }
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> counts_;
};

double keyOf(std::uint32_t rgb) { return packedKey(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }
void sortByCount(std::vector<UIImageColorsCounter>& counters) {
  // Equal counts go by key so that every run gives the same order.
  std::sort(counters.begin(), counters.end(), [](const UIImageColorsCounter& a, const UIImageColorsCounter& b) {
    return a.count != b.count ? a.count > b.count : a.color < b.color;
  });
}

UIColor colorOf(double key) {
  return UIColor::colorWithRedGreenBlueAlpha(redOf(key) / 255.0, greenOf(key) / 255.0, blueOf(key) / 255.0, 1);
}

// True when a side of `points` covers at least one whole pixel at the screen's scale. A
// thinner working copy (a 4000 x 1 sliver at `high`) has only partly covered pixels,
// whose alpha is below the counting threshold: it would count nothing and answer
// black and white for any picture.
bool coversAWholePixel(CGFloat points) {
  const CGFloat pixels = points * uikit::UIScreen::mainScreen().scale();
  return std::isfinite(pixels) && pixels + 1e-6 >= 1;
}

// One axis of an area-average reduction from `from` to `to` samples: output i covers the
// source span [i × from / to, (i + 1) × from / to), and each source sample it touches
// weighs by its share of that span. The weights of one output sum to exactly `total`, so
// a uniform picture stays uniform.
struct BoxTaps {
  std::vector<std::uint32_t> first, count, offset, weights;
};
BoxTaps boxTaps(std::size_t from, std::size_t to, std::uint32_t total) {
  BoxTaps taps;
  const double step = double(from) / double(to);
  std::vector<std::uint32_t> weights;
  for (std::size_t i = 0; i < to; ++i) {
    const double lo = double(i) * step, hi = i + 1 == to ? double(from) : double(i + 1) * step;
    std::size_t k0 = static_cast<std::size_t>(std::floor(lo));
    const std::size_t k1 = std::min(from, static_cast<std::size_t>(std::ceil(hi)));
    weights.clear();
    for (std::size_t k = k0; k < k1; ++k) {
      const double share = (std::min(hi, double(k + 1)) - std::max(lo, double(k))) / step;
      weights.push_back(static_cast<std::uint32_t>(std::lround(share * total)));
    }
    // Slivers at either end that carry nothing are left out.
    std::size_t begin = 0, end = weights.size();
    while (end - begin > 1 && weights[begin] == 0) ++begin;
    while (end - begin > 1 && weights[end - 1] == 0) --end;
    // Rounding leftovers go to the heaviest tap.
    std::size_t heaviest = begin;
    std::int64_t sum = 0;
    for (std::size_t t = begin; t < end; ++t) {
      sum += weights[t];
      if (weights[t] > weights[heaviest]) heaviest = t;
    }
    weights[heaviest] = static_cast<std::uint32_t>(std::int64_t(weights[heaviest]) + std::int64_t(total) - sum);
    taps.first.push_back(static_cast<std::uint32_t>(k0 + begin));
    taps.count.push_back(static_cast<std::uint32_t>(end - begin));
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
    taps.weights.insert(taps.weights.end(), weights.begin() + begin, weights.begin() + end);
  }
  return taps;
}

// Row weights of 1/256 keep the sums of a column in 16 bits (255 × 256 at most).
constexpr std::uint32_t kRowWeight = 1u << 8, kColumnWeight = 1u << 12;

// An area-average reduction of premultiplied BGRA pixels: rows first (into 16-bit
// sums), then columns (into 32-bit ones), rounded once at the end.
coregraphics::CGImageRef reduceByArea(const coregraphics::CGImage& image, std::size_t width, std::size_t height) {
  const std::size_t sourceWidth = image.width();
  const BoxTaps rows = boxTaps(image.height(), height, kRowWeight);
  const BoxTaps columns = boxTaps(sourceWidth, width, kColumnWeight);
  auto bytes = std::make_shared<coregraphics::CGDataProvider::Bytes>(width * height * 4);
  std::vector<std::uint16_t> sums(sourceWidth * 4);
  for (std::size_t y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), std::uint16_t{0});
    for (std::uint32_t t = 0; t < rows.count[y]; ++t) {
      const auto w = static_cast<std::uint16_t>(rows.weights[rows.offset[y] + t]);
      const std::uint8_t* in = image.row(rows.first[y] + t);
      std::uint16_t* acc = sums.data();
      for (std::size_t i = 0; i < sourceWidth * 4; ++i) acc[i] = static_cast<std::uint16_t>(acc[i] + in[i] * w);
    }
    std::uint8_t* dst = bytes->data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x, dst += 4) {
      std::uint32_t b = 0, g = 0, r = 0, a = 0;
      const std::uint16_t* acc = sums.data() + std::size_t(columns.first[x]) * 4;
      const std::uint32_t* w = columns.weights.data() + columns.offset[x];
      for (std::uint32_t t = 0; t < columns.count[x]; ++t, acc += 4) {
        b += acc[0] * w[t];
        g += acc[1] * w[t];
        r += acc[2] * w[t];
        a += acc[3] * w[t];
      }
      constexpr std::uint32_t half = kRowWeight * kColumnWeight / 2;
      constexpr unsigned shift = 20;
      dst[0] = static_cast<std::uint8_t>((b + half) >> shift);
      dst[1] = static_cast<std::uint8_t>((g + half) >> shift);
      dst[2] = static_cast<std::uint8_t>((r + half) >> shift);
      dst[3] = static_cast<std::uint8_t>((a + half) >> shift);
    }
  }
  return coregraphics::CGImage::create(width, height, width * 4, coregraphics::CGImagePixelFormat::BGRAPremultiplied,
                                       std::move(bytes));
}

// Whole pixels for `points` at the screen's scale, or 0 when the side ends inside a pixel.
std::size_t wholePixels(CGFloat points) {
  const double v = points * uikit::UIScreen::mainScreen().scale();
  if (!std::isfinite(v) || v < 1 || v > double(coregraphics::kCGBitmapMaxSide)) return 0;
  const double rounded = std::round(v);
  return std::fabs(v - rounded) <= 1e-6 ? static_cast<std::size_t>(rounded) : 0;
}

std::shared_ptr<UIImage> resizeForUIImageColors(const UIImage& image, CGSize size) {
  std::shared_ptr<UIImage> result;
  if (coversAWholePixel(size.width) && coversAWholePixel(size.height)) {
    uikit::UIGraphicsBeginImageContextWithOptions(size, false, 0);
    image.drawInRect(coregraphics::CGRect{{0, 0}, size});
    result = uikit::UIGraphicsGetImageFromCurrentImageContext();
    uikit::UIGraphicsEndImageContext();
  }
  if (!result) {
    foundation::NSLog(
        "UIImageColors.resizeForUIImageColors failed: UIGraphicsGetImageFromCurrentImageContext returned nil.");
  }
  return result;
}

// The first counter in count-then-key order that passes `accept`.
template <typename Accept>
std::optional<double> firstInOrder(const std::vector<UIImageColorsCounter>& counters, Accept&& accept) {
  const UIImageColorsCounter* best = nullptr;
  for (const auto& counter : counters) {
    if (best && (counter.count < best->count || (counter.count == best->count && counter.color >= best->color)))
      continue;
    if (accept(counter.color)) best = &counter;
  }
  return best ? std::optional<double>(best->color) : std::nullopt;
}

}  // namespace

coregraphics::CGImageRef uiimagecolors::areaReducedCopy(const UIImage& image, CGSize size) {
  const auto& bitmap = image.CGImage();
  if (!bitmap || bitmap->pixelFormat() != coregraphics::CGImagePixelFormat::BGRAPremultiplied ||
      bitmap->bitsPerPixel() != 32 || !bitmap->dataProvider())
    return nullptr;
  const std::size_t width = wholePixels(size.width), height = wholePixels(size.height);
  if (width == 0 || height == 0 || width * height > coregraphics::kCGBitmapContextMaxPixels) return nullptr;
  const std::size_t needed =
      coregraphics::CGImage::requiredLength(bitmap->width(), bitmap->height(), bitmap->bytesPerRow());
  if (needed == 0 || bitmap->dataProvider()->data().size() < needed) return nullptr;
  // Below a shrink by 4/3 the drawing context filters bilinearly, and beyond 16 it averages
  // only part of each area: there it keeps the redraw.
  auto averagedByTheContext = [](std::size_t from, std::size_t to) { return 3 * from >= 4 * to && from <= 16 * to; };
  if (!averagedByTheContext(bitmap->width(), width) || !averagedByTheContext(bitmap->height(), height)) return nullptr;
  return reduceByArea(*bitmap, width, height);
}

std::optional<UIImageColors> getColors(const UIImage& image, UIImageColorsQuality quality) {
  const CGSize size = workingSize(image.size(), quality);
  // One pass of our own where the picture shrinks; the drawing context's redraw otherwise.
  coregraphics::CGImageRef working = areaReducedCopy(image, size);
  if (!working) {
    const auto resized = resizeForUIImageColors(image, size);
    if (!resized || !resized->CGImage()) return std::nullopt;
    working = resized->CGImage();
  }
  const coregraphics::CGImage& bitmap = *working;

  const std::size_t W = bitmap.width(), H = bitmap.height(), bytesPerRow = bitmap.bytesPerRow();
  if (!bitmap.dataProvider()) return std::nullopt;
  const auto& data = bitmap.dataProvider()->data();
  // Rows are read by bytesPerRow, and only when the bytes cover them all.
  const std::size_t needed = coregraphics::CGImage::requiredLength(W, H, bytesPerRow);
  if (data.empty() || bitmap.bitsPerPixel() != 32 || bytesPerRow / 4 < W || needed == 0 || data.size() < needed) {
    foundation::NSLog("UIImageColors.getColors failed: could not get cgImage data.");
    return std::nullopt;
  }
  const bool bgra = bitmap.pixelFormat() == coregraphics::CGImagePixelFormat::BGRAPremultiplied;
  const long threshold = static_cast<long>(double(H) * 0.01);
  const ColourCounts counts(data.data(), W, H, bytesPerRow, bgra);

  std::vector<UIImageColorsCounter> ranked;
  counts.forEach([&](std::uint32_t rgb, long count) {
    if (count > threshold) ranked.push_back({keyOf(rgb), count});
  });
  sortByCount(ranked);

  UIImageColorsCounter candidate = ranked.empty() ? UIImageColorsCounter{0, 1} : ranked.front();
  double background = candidate.color;
  if (isBlackOrWhite(candidate.color) && !ranked.empty()) {
    for (std::size_t i = 1; i < ranked.size(); ++i) {
      if (double(ranked[i].count) / double(candidate.count) <= 0.3) break;
      if (!isBlackOrWhite(ranked[i].color)) {
        background = ranked[i].color;
        break;
      }
    }
  }

  const bool darkBackground = isDarkColor(background);
  const double backgroundLuminance = contrastLuminance(redOf(background), greenOf(background), blueOf(background));
  std::vector<UIImageColorsCounter> contrasting;
  // withMinimumSaturation, isDarkColor and isContrastingColor on channels, without the keys' decoding.
  counts.forEach([&](std::uint32_t rgb, long count) {
    int c[3] = {int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)};
    // A colour saturated enough stays itself, with its own count.
    const bool adjusted = saturateRGB(c[0], c[1], c[2], 0.15, c);
    if (isDarkRGB(c[0], c[1], c[2]) == darkBackground) return;
    if (!contrasts(contrastLuminance(c[0], c[1], c[2]), backgroundLuminance)) return;
    const std::uint32_t adjustedRGB = std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]);
    contrasting.push_back({packedKey(c[0], c[1], c[2]), adjusted ? counts.count(adjustedRGB) : count});
  });

  // In count-then-key order, primary is the first contrasting colour, secondary the first
  // after it that is distinct from it, detail the first after that distinct from both. No
  // colour before primary contrasts, and none between it and secondary is distinct from
  // it, so each is the first in the whole order that passes its own test: three passes
  // find them without sorting.
  std::optional<double> primary, secondary, detail;
  primary = firstInOrder(contrasting, [](double) { return true; });
  if (primary) secondary = firstInOrder(contrasting, [&](double c) { return isDistinct(*primary, c); });
  if (secondary)
    detail = firstInOrder(contrasting, [&](double c) { return isDistinct(*secondary, c) && isDistinct(*primary, c); });

  const double fill = darkBackground ? 255255255 : 0;
  return UIImageColors(colorOf(background), colorOf(primary.value_or(fill)), colorOf(secondary.value_or(fill)),
                       colorOf(detail.value_or(fill)));
}

void getColors(std::shared_ptr<UIImage> image, UIImageColorsQuality quality,
               std::function<void(std::optional<UIImageColors>)> completion) {
  dispatch::Queue::global()->async([image = std::move(image), quality, completion = std::move(completion)] {
    std::optional<UIImageColors> result = image ? getColors(*image, quality) : std::nullopt;
    dispatch::Queue::main()->async([completion, result] {
      if (completion) completion(result);
    });
  });
}
