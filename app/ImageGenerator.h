#pragma once
// "ImageGenerator": composes one PNG picture from layers of pictures (remote or
// asset) and lines of text, answered as a file URL or a PNG data URI.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "runtime/NativeModule.h"

namespace uikit {
class UIImage;
}

// Canvases larger than this are not made (no picture): 4096 points a side and
// 32 megapixels, well inside what the bitmap contexts themselves allow.
inline constexpr double kImageGeneratorMaxCanvasSide = 4096;
inline constexpr double kImageGeneratorMaxCanvasPixels = 32'000'000;

struct PictureLayer {
  std::string uri;
  double width = 0, height = 0, x = 0, y = 0;
  double skewX = 0, skewY = 0, radius = 0;
};

struct TextLayer {
  std::string text;
  long long fontSize = 0;
  std::string fontFamily;
  std::string color = "#FFFFFF";
  double opacity = 0;
  double width = 0, height = 0, x = 0, y = 0;
  std::string alignment = "center";
  bool bold = false;
};

using Layer = std::variant<PictureLayer, TextLayer>;

class ImageGenerator : public runtime::NativeModule {
 public:
  ImageGenerator();

  // The list under "layers"; empty unless it is a list of dictionaries only.
  static std::vector<Layer> layersFrom(const runtime::Value& layers);
  // Red, green and blue 0..255 of "#RRGGBB" or "RRGGBB" (any case); white otherwise.
  static std::array<int, 3> parseColor(const std::string& text);
  // The picture of a layer's uri: fetched for http and https, else the asset of that name.
  static std::shared_ptr<uikit::UIImage> pictureFor(const std::string& uri);
  // Rounded, sheared and compensated as the layer asks; null when a canvas cannot be made.
  static std::shared_ptr<uikit::UIImage> transformedPicture(const uikit::UIImage& picture, const PictureLayer& layer);
  // The composed picture, or null when the canvas cannot be made.
  static std::shared_ptr<uikit::UIImage> compose(const std::vector<Layer>& layers, double width, double height);
  // The path when `filePath` names a file inside the home's Documents, Library/Caches
  // or tmp (after ".." and links); otherwise nullopt with the reason.
  static std::optional<std::string> allowedOutputPath(const std::string& filePath, std::string* reason);
};
