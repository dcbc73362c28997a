/*
 * Each converter checks the value's type first and returns nullopt or null, never a fallback, for
 * anything it does not accept.
 */
#include "runtime/PropertyConversions.h"

#include <cmath>

#include "platform/foundation/NSDataBase64.h"
#include "platform/foundation/NSURL.h"

namespace runtime {

std::optional<coregraphics::CGColor> colorFromValue(const foundation::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // NaN, infinity, negatives, fractions and values above 4294967295 are rejected.
  if (!std::isfinite(number) || number < 0 || number > 4294967295.0 || number != std::trunc(number))
    return std::nullopt;
  const auto argb = static_cast<std::uint32_t>(number);
  // Split as 0xAARRGGBB: 4281558681 (0xFF336699) gives red 51/255 = 0.2, green 102/255 = 0.4, blue
  // 153/255 = 0.6 and alpha 1.
  return coregraphics::CGColor{double((argb >> 16) & 0xFF) / 255, double((argb >> 8) & 0xFF) / 255,
                               double(argb & 0xFF) / 255, double(argb >> 24) / 255};
}

std::shared_ptr<uikit::UIImage> imageFromValue(const foundation::Value& value) {
  std::string text;
  double scale = 1;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.contains("uri") && value["uri"].is_string()) {
    text = value["uri"].get<std::string>();
    // A scale that is missing, non-numeric, zero or negative stays 1.
    if (value.contains("scale") && value["scale"].is_number() && value["scale"].get<double>() > 0)
      scale = value["scale"].get<double>();
  } else {
    return nullptr;
  }
  if (text.empty()) return nullptr;
  // Only the data-URI branch uses these options; file and asset images load without the scale.
  const uikit::UIImageDecodingOptions options{scale, kMaxConvertedImagePixels};
  if (text.rfind("data:", 0) == 0) {
    auto uri = foundation::decodeDataURI(text, kMaxConvertedImageBytes);
    return uri ? uikit::UIImage::imageWithData(uri->data, options) : nullptr;
  }
  if (text.rfind("file:", 0) == 0) {
    auto url = foundation::NSURL::URLWithString(text);
    // A "file:" string that is not a file URL returns null instead of falling through to an asset
    // lookup.
    if (!url || !url->isFileURL()) return nullptr;
    return uikit::UIImage::imageWithContentsOfFile(url->path(), kMaxConvertedImagePixels);
  }
  // An asset name only: nothing that could reach outside the assets folder.
  if (text.find_first_of("/\\:") != std::string::npos || text == "." || text == "..") return nullptr;
  return uikit::UIImage::imageNamed(text);
}

std::optional<uikit::UIViewContentMode> contentModeFromResizeMode(const foundation::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string mode = value.get<std::string>();
  // Matching is exact and case-sensitive: "Cover" gives nullopt.
  if (mode == "cover") return uikit::UIViewContentMode::ScaleAspectFill;
  if (mode == "contain") return uikit::UIViewContentMode::ScaleAspectFit;
  if (mode == "stretch") return uikit::UIViewContentMode::ScaleToFill;
  if (mode == "center") return uikit::UIViewContentMode::Center;
  return std::nullopt;
}

}  // namespace runtime
