#pragma once
// Small pictures built in memory for the image tests.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/coregraphics/CGImage.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

namespace image_fixtures {

using RGBA = std::array<std::uint8_t, 4>;

// An RGBA bitmap whose pixels come from `pixel(x, y)`; `padding` extra bytes per row
// are filled with `padColour` so that a reader who ignores bytesPerRow sees it.
inline coregraphics::CGImageRef rgbaImage(std::size_t width, std::size_t height,
                                          const std::function<RGBA(std::size_t, std::size_t)>& pixel,
                                          std::size_t padding = 0, RGBA padColour = {0, 255, 0, 255}) {
  const std::size_t bytesPerRow = width * 4 + padding;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(bytesPerRow * height);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = bytes->data() + y * bytesPerRow;
    for (std::size_t x = 0; x < width; ++x) {
      RGBA p = pixel(x, y);
      std::copy(p.begin(), p.end(), row + x * 4);
    }
    for (std::size_t i = width * 4; i + 3 < bytesPerRow; i += 4) std::copy(padColour.begin(), padColour.end(), row + i);
  }
  return coregraphics::CGImage::create(width, height, bytesPerRow, coregraphics::CGImagePixelFormat::RGBA,
                                       std::move(bytes));
}

// Smooth gradients with a little deterministic noise: something like a photograph.
inline RGBA photoPixel(std::size_t x, std::size_t y, std::size_t width, std::size_t height) {
  std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  const int noise = int(h >> 28) - 8;
  auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return {clamp(int(255 * x / (width ? width : 1)) + noise), clamp(int(255 * y / (height ? height : 1)) + noise),
          clamp(128 + int((x + y) % 64) - 32 + noise), 255};
}

// Sets the main screen's scale for the lifetime of the guard.
class ScreenScale {
 public:
  explicit ScreenScale(coregraphics::CGFloat scale) : previous_(uikit::UIScreen::mainScreen().scale()) {
    uikit::UIScreen::mainScreen().setScale(scale);
  }
  ~ScreenScale() { uikit::UIScreen::mainScreen().setScale(previous_); }

 private:
  coregraphics::CGFloat previous_;
};

}  // namespace image_fixtures
