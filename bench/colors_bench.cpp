// Colour extraction of a 3000 x 2000 photograph-like JPEG at each quality and
// screen scale, against the time to decode that JPEG.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/UIImageColors.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

namespace {

// The photograph is 3000 x 2000 pixels, so the raw RGBA buffer built below is 3000 * 2000 * 4 =
// 24,000,000 bytes.
constexpr std::size_t kWidth = 3000, kHeight = 2000;

// Gradients, a few soft blobs and per-pixel noise, encoded at quality 0.9.
const foundation::NSData& photoJpeg() {
  // A function-local static, so the picture is drawn and encoded once, on first use. Every
  // benchmark here shares the bytes, and none of them times the encoding.
  static const foundation::NSData jpeg = [] {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(kWidth * kHeight * 4);
    // The xorshift state starts from a fixed nonzero seed, so the noise, and with it the JPEG's
    // size and colours, is the same on every run.
    std::uint32_t state = 0x12345678u;
    auto noise = [&state] {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      // state % 25 lies in 0..24, so each channel gets noise from -12 to +12.
      return int(state % 25) - 12;
    };
    // Values are saturated before the narrowing cast. For example, 40 + 150 + 90 + 12 = 292
    // becomes 255.
    auto clamp = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        const double u = double(x) / kWidth, v = double(y) / kHeight;
        // Two Gaussian blobs in unit coordinates: one of height 90 at (0.3, 0.6) and a tighter one
        // of height 60 at (0.75, 0.3).
        const double blob = 90 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6)) * 12) +
                            60 * std::exp(-((u - 0.75) * (u - 0.75) + (v - 0.3) * (v - 0.3)) * 20);
        // Rows are packed with no padding at 4 bytes per pixel, which matches the bytes-per-row of
        // kWidth * 4 passed to CGImage::create.
        std::uint8_t* p = bytes->data() + (y * kWidth + x) * 4;
        p[0] = clamp(40 + 150 * u + blob + noise());
        p[1] = clamp(30 + 120 * v + 0.5 * blob + noise());
        p[2] = clamp(120 + 80 * std::sin(6 * u + 3 * v) + noise());
        p[3] = 255;
      }
    }
    auto image = coregraphics::CGImage::create(kWidth, kHeight, kWidth * 4, coregraphics::CGImagePixelFormat::RGBA,
                                               std::move(bytes));
    return *uikit::UIImageJPEGRepresentation(uikit::UIImage(image, 1), 0.9);
  }();
  return jpeg;
}

const uikit::UIImage& photo() {
  // Decoded once, so BM_GetColors times colour extraction alone, without the decode.
  static const std::shared_ptr<uikit::UIImage> image = uikit::UIImage::imageWithData(photoJpeg());
  return *image;
}

void BM_DecodeJpeg(benchmark::State& state) {
  const auto& jpeg = photoJpeg();
  // DoNotOptimize keeps the decoded image from being discarded as unused.
  for (auto _ : state) benchmark::DoNotOptimize(uikit::UIImage::imageWithData(jpeg));
  state.counters["jpeg_bytes"] = double(jpeg.size());
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

// Arguments: quality (0 lowest .. 3 highest), screen scale.
void BM_GetColors(benchmark::State& state) {
  const UIImageColorsQuality quality = static_cast<UIImageColorsQuality>(state.range(0));
  // The screen scale is global state. It is saved here and put back after the loop so that later
  // benchmarks see the original scale.
  const double previous = uikit::UIScreen::mainScreen().scale();
  uikit::UIScreen::mainScreen().setScale(double(state.range(1)));
  const auto& image = photo();
  // The working size is computed outside the timed loop; it is used only for the pixel counter.
  const auto size = uiimagecolors::workingSize(image.size(), quality);
  std::optional<UIImageColors> colors;
  for (auto _ : state) {
    colors = getColors(image, quality);
    benchmark::DoNotOptimize(colors);
  }
  uikit::UIScreen::mainScreen().setScale(previous);
  // colors stays empty if no iteration ran or if getColors returned nothing.
  if (!colors) state.SkipWithError("no colours");
  // The counter is points times scale, each side rounded up. The -1e-6 keeps float error from
  // adding a pixel: 100 points at scale 3 gives 300, not 301.
  state.counters["pixels"] = std::ceil(size.width * state.range(1) - 1e-6) * std::ceil(size.height * state.range(1) - 1e-6);
  state.SetLabel(colors ? colors->backgroundHex + " " + colors->primaryHex + " " + colors->secondaryHex + " " +
                              colors->detailHex
                        : "");
}
// The product of the two argument lists gives eight runs: qualities 0 to 3, each at scale 1 and at
// scale 3.
BENCHMARK(BM_GetColors)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 3}})
    ->ArgNames({"quality", "scale"})
    ->Unit(benchmark::kMillisecond);

// What "RNDominantColor" does per image after the download: decode, then colours at high.
void BM_DecodeThenGetColorsHigh(benchmark::State& state) {
  const double previous = uikit::UIScreen::mainScreen().scale();
  uikit::UIScreen::mainScreen().setScale(3);
  for (auto _ : state) {
    // Unlike BM_GetColors, every iteration decodes the JPEG again, so its time includes the
    // decode.
    auto image = uikit::UIImage::imageWithData(photoJpeg());
    benchmark::DoNotOptimize(getColors(*image, UIImageColorsQuality::high));
  }
  uikit::UIScreen::mainScreen().setScale(previous);
}
BENCHMARK(BM_DecodeThenGetColorsHigh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
