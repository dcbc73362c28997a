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

bool isBlackOrWhite(double key) {
  const int r = redOf(key), g = greenOf(key), b = blueOf(key);
  return (r > 232 && g > 232 && b > 232) || (r < 23 && g < 23 && b < 23);
}

bool isDarkColor(double key) {
  const double r = redOf(key), g = greenOf(key), b = blueOf(key);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) < 127.5;
}

bool isContrastingColor(double key, double other) {
  const double la = 0.2126 * redOf(key) + 0.7152 * greenOf(key) + 0.0722 * blueOf(key) + 12.75;
  const double lb = 0.2126 * redOf(other) + 0.7152 * greenOf(other) + 0.0722 * blueOf(other) + 12.75;
  const double ratio = la > lb ? la / lb : (lb > la ? lb / la : 1.0);
  return ratio > 1.6;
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
  const double R = redOf(key) / 255.0, G = greenOf(key) / 255.0, B = blueOf(key) / 255.0;
  const double V = std::max({R, G, B});
  const double C = V - std::min({R, G, B});
  const double S = V == 0 ? 0 : C / V;
  if (S >= s) return key;

  double H = 0;
  if (C == 0) {
    H = 0;
  } else if (R == V) {
    H = std::fmod((G - B) / C, 6);
  } else if (G == V) {
    H = 2 + (B - R) / C;
  } else {
    H = 4 + (R - G) / C;
  }
  if (H < 0) H += 6;

  const double c = V * s;
  const double X = c * (1 - std::fabs(std::fmod(H, 2) - 1));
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
  return std::floor(255 * (r + m)) * 1000000 + std::floor(255 * (g + m)) * 1000 + std::floor(255 * (b + m));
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

// Pixel counts by packed key (red << 16 | green << 8 | blue), open addressing.
class ColourCounts {
 public:
  explicit ColourCounts(std::size_t expected) {
    // Photographs have far fewer distinct colours than pixels; the table grows when needed.
    const std::size_t target = std::min<std::size_t>(expected / 2, std::size_t{1} << 20);
    std::size_t capacity = 1024;
    while (capacity < target) capacity <<= 1;
    resize(capacity);
  }

  void add(std::uint32_t rgb) {
    std::size_t i = slot(rgb);
    while (keys_[i] != kEmpty && keys_[i] != rgb) i = (i + 1) & mask_;
    if (keys_[i] == kEmpty) {
      keys_[i] = rgb;
      counts_[i] = 1;
      if (++size_ * 2 > keys_.size()) resize(keys_.size() * 2);
      return;
    }
    ++counts_[i];
  }

  long count(std::uint32_t rgb) const {
    std::size_t i = slot(rgb);
    while (keys_[i] != kEmpty) {
      if (keys_[i] == rgb) return counts_[i];
      i = (i + 1) & mask_;
    }
    return 0;
  }

  template <typename F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) f(keys_[i], long(counts_[i]));
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  std::size_t slot(std::uint32_t rgb) const { return (rgb * 0x9E3779B1u) >> shift_; }

  void resize(std::size_t capacity) {
    std::vector<std::uint32_t> oldKeys(capacity, kEmpty), oldCounts(capacity, 0);
    // The fresh vectors become the table; the old entries are moved into them.
    oldKeys.swap(keys_);
    oldCounts.swap(counts_);
    mask_ = capacity - 1;
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(capacity));
    for (std::size_t i = 0; i < oldKeys.size(); ++i) {
      if (oldKeys[i] == kEmpty) continue;
      std::size_t j = slot(oldKeys[i]);
      while (keys_[j] != kEmpty) j = (j + 1) & mask_;
      keys_[j] = oldKeys[i];
      counts_[j] = oldCounts[i];
    }
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> counts_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
};

double keyOf(std::uint32_t rgb) { return packedKey(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }
std::uint32_t rgbOf(double key) {
  return std::uint32_t(redOf(key)) << 16 | std::uint32_t(greenOf(key)) << 8 | std::uint32_t(blueOf(key));
}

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

}  // namespace

std::optional<UIImageColors> getColors(const UIImage& image, UIImageColorsQuality quality) {
  const auto resized = resizeForUIImageColors(image, workingSize(image.size(), quality));
  if (!resized || !resized->CGImage()) return std::nullopt;
  const coregraphics::CGImage& bitmap = *resized->CGImage();

  const std::size_t W = bitmap.width(), H = bitmap.height(), bytesPerRow = bitmap.bytesPerRow();
  const long threshold = static_cast<long>(double(H) * 0.01);
  if (!bitmap.dataProvider()) return std::nullopt;
  const auto& data = bitmap.dataProvider()->data();
  // Rows are read by bytesPerRow, and only when the bytes cover them all.
  const std::size_t needed = coregraphics::CGImage::requiredLength(W, H, bytesPerRow);
  if (data.empty() || bitmap.bitsPerPixel() != 32 || bytesPerRow / 4 < W || needed == 0 || data.size() < needed) {
    foundation::NSLog("UIImageColors.getColors failed: could not get cgImage data.");
    return std::nullopt;
  }
  const bool bgra = bitmap.pixelFormat() == coregraphics::CGImagePixelFormat::BGRAPremultiplied;
  const int ri = bgra ? 2 : 0, gi = 1, bi = bgra ? 0 : 2;

  ColourCounts counts(W * H);
  for (std::size_t y = 0; y < H; ++y) {
    const std::uint8_t* p = data.data() + y * bytesPerRow;
    for (std::size_t x = 0; x < W; ++x, p += 4) {
      if (p[3] < 127) continue;
      counts.add(std::uint32_t(p[ri]) << 16 | std::uint32_t(p[gi]) << 8 | p[bi]);
    }
  }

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
  std::vector<UIImageColorsCounter> contrasting;
  counts.forEach([&](std::uint32_t rgb, long) {
    const double adjusted = withMinimumSaturation(keyOf(rgb), 0.15);
    if (isDarkColor(adjusted) == darkBackground) return;
    contrasting.push_back({adjusted, counts.count(rgbOf(adjusted))});
  });
  sortByCount(contrasting);

  std::optional<double> primary, secondary, detail;
  for (const auto& counter : contrasting) {
    const double c = counter.color;
    if (!primary) {
      if (isContrastingColor(c, background)) primary = c;
    } else if (!secondary) {
      if (isContrastingColor(c, background) && isDistinct(*primary, c)) secondary = c;
    } else if (!detail) {
      if (isContrastingColor(c, background) && isDistinct(*secondary, c) && isDistinct(*primary, c)) {
        detail = c;
        break;
      }
    }
  }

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
