#include "app/UIImageColors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/ImageRows.h"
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

// One axis of an area-average reduction from `from` samples to `to` (a whole or a
// fractional number, at most `from`): output i covers the source span [i × from / to,
// (i + 1) × from / to), and each source sample it touches weighs by its share of that
// span, in units of 1/kAreaWeight. The weights of a whole output sum to exactly
// kAreaWeight, so a uniform picture stays uniform; the last output of a fractional
// `to` covers only part of its pixel and sums to that part.
constexpr std::uint32_t kAreaWeight = 1u << 20;
struct BoxTaps {
  std::vector<std::uint32_t> first, count, offset, weights;
  // For each source sample, the first output it feeds (it feeds at most that one and the next).
  std::vector<std::uint32_t> output;
};
BoxTaps boxTaps(std::size_t from, double to, std::size_t outputs) {
  BoxTaps taps;
  const double step = double(from) / to;
  std::vector<std::uint32_t> weights;
  for (std::size_t i = 0; i < outputs; ++i) {
    const double lo = double(i) * step, hi = std::min(double(from), i + 1 == outputs && to == double(outputs)
                                                                         ? double(from)
                                                                         : double(i + 1) * step);
    const std::size_t k0 = std::min(from - 1, static_cast<std::size_t>(std::floor(lo)));
    const std::size_t k1 = std::max(k0 + 1, std::min(from, static_cast<std::size_t>(std::ceil(hi))));
    weights.clear();
    for (std::size_t k = k0; k < k1; ++k) {
      const double share = std::max(0.0, std::min(hi, double(k + 1)) - std::max(lo, double(k))) / step;
      weights.push_back(static_cast<std::uint32_t>(std::lround(share * kAreaWeight)));
    }
    // Slivers at either end that carry nothing are left out.
    std::size_t begin = 0, end = weights.size();
    while (end - begin > 1 && weights[begin] == 0) ++begin;
    while (end - begin > 1 && weights[end - 1] == 0) --end;
    // Rounding leftovers go to the heavier end tap: the taps between keep one weight, which
    // lets their rows be summed before they are weighed.
    const auto total = static_cast<std::int64_t>(std::lround(std::min(1.0, (hi - lo) / step) * kAreaWeight));
    const std::size_t heaviest = weights[end - 1] > weights[begin] ? end - 1 : begin;
    std::int64_t sum = 0;
    for (std::size_t t = begin; t < end; ++t) sum += weights[t];
    weights[heaviest] = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t(weights[heaviest]) + total - sum));
    taps.first.push_back(static_cast<std::uint32_t>(k0 + begin));
    taps.count.push_back(static_cast<std::uint32_t>(end - begin));
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
    taps.weights.insert(taps.weights.end(), weights.begin() + begin, weights.begin() + end);
  }
  return taps;
}

// The taps of an axis that runs the other way in the stored picture than in the upright
// one: the same weights from the far end, so that each output pixel sums the same
// pixels with the same weights whichever way the picture is stored.
BoxTaps mirrored(const BoxTaps& taps, std::size_t from) {
  BoxTaps out;
  const std::size_t outputs = taps.first.size();
  for (std::size_t n = 0; n < outputs; ++n) {
    const std::size_t i = outputs - 1 - n;
    out.first.push_back(static_cast<std::uint32_t>(from - (std::size_t(taps.first[i]) + taps.count[i])));
    out.count.push_back(taps.count[i]);
    out.offset.push_back(static_cast<std::uint32_t>(out.weights.size()));
    for (std::uint32_t t = taps.count[i]; t-- > 0;) out.weights.push_back(taps.weights[taps.offset[i] + t]);
  }
  return out;
}

// Each source sample's first output.
BoxTaps withOutputs(BoxTaps taps, std::size_t from) {
  taps.output.assign(from, std::uint32_t(-1));
  for (std::size_t i = 0; i < taps.first.size(); ++i)
    for (std::size_t k = taps.first[i]; k < std::size_t(taps.first[i]) + taps.count[i]; ++k)
      if (taps.output[k] == std::uint32_t(-1)) taps.output[k] = static_cast<std::uint32_t>(i);
  return taps;
}

BoxTaps axisTaps(std::size_t from, double to, std::size_t outputs, bool reversed) {
  BoxTaps taps = boxTaps(from, to, outputs);
  return withOutputs(reversed ? mirrored(taps, from) : std::move(taps), from);
}

// The weight of source sample k in output i (0 when it does not feed it).
std::uint32_t tapWeight(const BoxTaps& taps, std::size_t i, std::size_t k) {
  if (i >= taps.first.size() || k < taps.first[i] || k >= std::size_t(taps.first[i]) + taps.count[i]) return 0;
  return taps.weights[taps.offset[i] + (k - taps.first[i])];
}

// The area-average working copy of a premultiplied BGRA picture, fed its full-size rows:
// rows are weighed into 32-bit column sums (one pair of output rows open at a time; the
// rows inside an output row all weigh the same and are summed first), and
// each finished output row is weighed across, exactly in integers, then rounded once.
// Pixels that come in no order (an interlaced picture's passes) go straight into 64-bit
// sums of every output pixel instead; the integers are the same, so is the result.
class AreaReduction {
 public:
  // `reversedColumns` and `reversedRows`: the stored picture's axes that run the other way
  // upright, where the copy's pixels are laid from the far end.
  AreaReduction(std::size_t sourceWidth, std::size_t sourceHeight, double width, double height, std::size_t outWidth,
                std::size_t outHeight, bool reversedColumns = false, bool reversedRows = false)
      : sourceWidth_(sourceWidth), outWidth_(outWidth), outHeight_(outHeight),
        rows_(axisTaps(sourceHeight, height, outHeight, reversedRows)),
        columns_(axisTaps(sourceWidth, width, outWidth, reversedColumns)),
        bytes_(std::make_shared<coregraphics::CGDataProvider::Bytes>(outWidth * outHeight * 4)) {
    for (auto* sums : {&open_[0], &open_[1], &plain_[0], &plain_[1]}) sums->assign(sourceWidth * 4, 0);
    // The last source row of each output row, where it is finished.
    last_.assign(outHeight, 0);
    for (std::size_t i = 0; i < outHeight; ++i) last_[i] = rows_.first[i] + rows_.count[i] - 1;
    common_.assign(outHeight, 0);
    for (std::size_t i = 0; i < outHeight; ++i)
      if (rows_.count[i] > 2) common_[i] = rows_.weights[rows_.offset[i] + 1];
  }

  void row(std::size_t y, const std::uint8_t* in) {
    const std::size_t i0 = rows_.output[y];
    if (i0 >= outHeight_) return;
    for (std::size_t i = i0; i < std::min(outHeight_, i0 + 2); ++i) {
      const std::uint32_t w = tapWeight(rows_, i, y);
      if (w == 0) continue;
      // The rows between the output row's first and last (and an end row of the same
      // weight) have the common weight: they are only added up now and weighed once when
      // the row is finished.
      const bool inner = common_[i] != 0 && w == common_[i];
      std::uint32_t* __restrict acc = (inner ? plain_ : open_)[i & 1].data();
      const std::uint8_t* __restrict pixels = in;
      const std::size_t n = sourceWidth_ * 4;
      if (inner) {
        for (std::size_t c = 0; c < n; ++c) acc[c] += pixels[c];
      } else {
        for (std::size_t c = 0; c < n; ++c) acc[c] += pixels[c] * w;
      }
    }
    for (std::size_t i = i0; i < std::min(outHeight_, i0 + 2); ++i)
      if (last_[i] == y) finishRow(i);
  }

  void run(std::size_t y, std::size_t x0, std::size_t step, std::size_t count, const std::uint8_t* in) {
    if (sums_.empty()) sums_.assign(outWidth_ * outHeight_ * 4, 0);
    const std::size_t i0 = rows_.output[y];
    for (std::size_t n = 0, x = x0; n < count; ++n, x += step, in += 4) {
      const std::size_t j0 = columns_.output[x];
      for (std::size_t i = i0; i < std::min(outHeight_, i0 + 2); ++i) {
        const std::uint64_t wr = tapWeight(rows_, i, y);
        if (wr == 0) continue;
        for (std::size_t j = j0; j < std::min(outWidth_, j0 + 2); ++j) {
          const std::uint64_t w = wr * tapWeight(columns_, j, x);
          if (w == 0) continue;
          std::uint64_t* sum = &sums_[(i * outWidth_ + j) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += in[c] * w;
        }
      }
    }
  }

  coregraphics::CGImageRef image() {
    if (!sums_.empty()) {
      std::uint8_t* out = bytes_->data();
      for (std::size_t k = 0; k < sums_.size(); ++k) out[k] = rounded(sums_[k]);
    }
    return coregraphics::CGImage::create(outWidth_, outHeight_, outWidth_ * 4,
                                         coregraphics::CGImagePixelFormat::BGRAPremultiplied, bytes_);
  }

 private:
  static std::uint8_t rounded(std::uint64_t sum) {
    constexpr std::uint64_t half = std::uint64_t(kAreaWeight) * kAreaWeight / 2;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (sum + half) >> 40));
  }

  void finishRow(std::size_t i) {
    std::uint32_t* acc = open_[i & 1].data();
    if (common_[i] != 0) {
      const std::uint32_t common = common_[i];
      std::uint32_t* __restrict sums = acc;
      const std::uint32_t* __restrict plain = plain_[i & 1].data();
      const std::size_t n = sourceWidth_ * 4;
      for (std::size_t c = 0; c < n; ++c) sums[c] += plain[c] * common;
      std::fill(plain_[i & 1].begin(), plain_[i & 1].end(), 0u);
    }
    std::uint8_t* dst = bytes_->data() + i * outWidth_ * 4;
    for (std::size_t x = 0; x < outWidth_; ++x, dst += 4) {
      std::uint64_t b = 0, g = 0, r = 0, a = 0;
      const std::uint32_t* column = acc + std::size_t(columns_.first[x]) * 4;
      const std::uint32_t* w = columns_.weights.data() + columns_.offset[x];
      for (std::uint32_t t = 0; t < columns_.count[x]; ++t, column += 4) {
        b += std::uint64_t(column[0]) * w[t];
        g += std::uint64_t(column[1]) * w[t];
        r += std::uint64_t(column[2]) * w[t];
        a += std::uint64_t(column[3]) * w[t];
      }
      dst[0] = rounded(b), dst[1] = rounded(g), dst[2] = rounded(r), dst[3] = rounded(a);
    }
    std::fill(open_[i & 1].begin(), open_[i & 1].end(), 0u);
  }

  std::size_t sourceWidth_, outWidth_, outHeight_;
  BoxTaps rows_, columns_;
  std::vector<std::uint32_t> open_[2], plain_[2];
  std::vector<std::size_t> last_;
  std::vector<std::uint32_t> common_;
  std::vector<std::uint64_t> sums_;
  std::shared_ptr<coregraphics::CGDataProvider::Bytes> bytes_;
};

// Pixels for a side of `points` at the screen's scale, rounded up as the drawing context
// rounds them; 0 when that is no pixel or more than a bitmap may have.
std::size_t workingPixels(CGFloat points) {
  const double v = points * uikit::UIScreen::mainScreen().scale();
  if (!std::isfinite(v) || v <= 0) return 0;
  const double up = std::ceil(v - 1e-6);
  if (up < 1 || up > double(coregraphics::kCGBitmapMaxSide)) return 0;
  return static_cast<std::size_t>(up);
}

// The pixels of the working copy for a picture of `from` pixels, when it shrinks (or
// keeps its size) on both sides: the exact lengths and the whole pixels they take.
struct AreaTarget {
  double width = 0, height = 0;
  std::size_t pixelsWide = 0, pixelsHigh = 0;
};
std::optional<AreaTarget> areaTarget(std::size_t fromWidth, std::size_t fromHeight, CGSize size) {
  if (!coversAWholePixel(size.width) || !coversAWholePixel(size.height)) return std::nullopt;
  const double scale = uikit::UIScreen::mainScreen().scale();
  AreaTarget target;
  target.pixelsWide = workingPixels(size.width);
  target.pixelsHigh = workingPixels(size.height);
  if (target.pixelsWide == 0 || target.pixelsHigh == 0 ||
      target.pixelsWide * target.pixelsHigh > coregraphics::kCGBitmapContextMaxPixels)
    return std::nullopt;
  // A side within a millionth of a whole pixel is that pixel, as the context takes it.
  auto exact = [](double v, std::size_t pixels) { return std::fabs(v - double(pixels)) <= 1e-6 ? double(pixels) : v; };
  target.width = exact(size.width * scale, target.pixelsWide);
  target.height = exact(size.height * scale, target.pixelsHigh);
  if (target.width > double(fromWidth) + 1e-9 || target.height > double(fromHeight) + 1e-9) return std::nullopt;
  target.width = std::min(target.width, double(fromWidth));
  target.height = std::min(target.height, double(fromHeight));
  return target;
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
  const std::size_t needed =
      coregraphics::CGImage::requiredLength(bitmap->width(), bitmap->height(), bitmap->bytesPerRow());
  if (needed == 0 || bitmap->dataProvider()->data().size() < needed) return nullptr;
  const auto target = areaTarget(bitmap->width(), bitmap->height(), size);
  if (!target) return nullptr;
  AreaReduction reduction(bitmap->width(), bitmap->height(), target->width, target->height, target->pixelsWide,
                          target->pixelsHigh);
  for (std::size_t y = 0; y < bitmap->height(); ++y) reduction.row(y, bitmap->row(y));
  return reduction.image();
}

namespace {
std::optional<UIImageColors> colorsOfWorkingCopy(const coregraphics::CGImage& bitmap);

// Feeds the decoder's rows into the area reduction of the upright picture's working copy,
// in the stored orientation (the copy is turned at the end: an average by area turns
// with the picture).
class WorkingCopyOfRows : public uikit::codec::ImageRowConsumer {
 public:
  explicit WorkingCopyOfRows(UIImageColorsQuality quality) : quality_(quality) {}

  bool begin(uikit::codec::PixelSize stored, int orientation) override {
    orientation_ = orientation;
    const auto upright = uikit::codec::orientedSize(stored, orientation);
    const CGSize size = workingSize(CGSize{CGFloat(upright.width), CGFloat(upright.height)}, quality_);
    auto target = areaTarget(upright.width, upright.height, size);
    if (!target) return false;  // it grows, or covers no pixel: the redraw decides
    if (upright.width != stored.width) {
      std::swap(target->width, target->height);
      std::swap(target->pixelsWide, target->pixelsHigh);
    }
    // The stored axes that run the other way upright: x for 2, 3, 7 and 8, y for 3, 4, 6
    // and 7.
    const bool reversedColumns = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool reversedRows = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    reduction_.emplace(stored.width, stored.height, target->width, target->height, target->pixelsWide,
                       target->pixelsHigh, reversedColumns, reversedRows);
    return true;
  }
  void row(std::size_t y, const std::uint8_t* pixels) override { reduction_->row(y, pixels); }
  void run(std::size_t y, std::size_t x0, std::size_t step, std::size_t count, const std::uint8_t* pixels) override {
    reduction_->run(y, x0, step, count, pixels);
  }

  bool started() const { return reduction_.has_value(); }
  coregraphics::CGImageRef image() { return uikit::codec::orientImage(reduction_->image(), orientation_); }

 private:
  UIImageColorsQuality quality_;
  int orientation_ = 1;
  std::optional<AreaReduction> reduction_;
};
}  // namespace

std::optional<UIImageColors> getColorsOfImageData(const std::uint8_t* bytes, std::size_t length,
                                                  UIImageColorsQuality quality, std::size_t maxPixels,
                                                  std::size_t maxCoefficientBytes) {
  if (maxCoefficientBytes == 0) maxCoefficientBytes = uikit::codec::largeProgressiveJpegBytes();
  WorkingCopyOfRows copy(quality);
  std::optional<foundation::NSError> error;
  if (uikit::codec::decodeRows(bytes, length, maxPixels, maxCoefficientBytes, copy, &error)) {
    const auto working = copy.image();
    if (!working) return std::nullopt;
    return colorsOfWorkingCopy(*working);
  }
  if (error || copy.started()) return std::nullopt;
  // A picture no larger than its working copy (at `high`, 750 pixels at most on a side
  // on a phone), or `highest`: decoded whole and redrawn.
  auto image = UIImage::imageWithData(foundation::NSData(bytes, bytes + length), uikit::UIImageDecodingOptions{1, maxPixels});
  return image ? getColors(*image, quality) : std::nullopt;
}

std::optional<UIImageColors> getColors(const UIImage& image, UIImageColorsQuality quality) {
  const CGSize size = workingSize(image.size(), quality);
  // An average by area wherever the picture shrinks; the drawing context's redraw where it grows.
  coregraphics::CGImageRef working = areaReducedCopy(image, size);
  if (!working) {
    const auto resized = resizeForUIImageColors(image, size);
    if (!resized || !resized->CGImage()) return std::nullopt;
    working = resized->CGImage();
  }
  return colorsOfWorkingCopy(*working);
}

namespace {
std::optional<UIImageColors> colorsOfWorkingCopy(const coregraphics::CGImage& bitmap) {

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

}  // namespace

void getColors(std::shared_ptr<UIImage> image, UIImageColorsQuality quality,
               std::function<void(std::optional<UIImageColors>)> completion) {
  dispatch::Queue::global()->async([image = std::move(image), quality, completion = std::move(completion)] {
    std::optional<UIImageColors> result = image ? getColors(*image, quality) : std::nullopt;
    dispatch::Queue::main()->async([completion, result] {
      if (completion) completion(result);
    });
  });
}
