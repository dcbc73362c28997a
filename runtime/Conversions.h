#pragma once
// The bundle's image sources as native images (colours: runtime/PropertyConversions.h).
//  - An image source is a text, or an object with the text under "uri": an asset
//    name (no "/" and no ":"), a file path (relative ones are in the application
//    folder), a file URL, a "data:" URI, or, where the caller allows it and not on
//    the main thread, an http or https URL. The decoded picture must stay under
//    the pixel cap; anything else is none.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

namespace runtime {

struct ImageSourceOptions {
  std::size_t maxPixels = uikit::kUIImageDefaultMaxPixels;
  std::int64_t maxBytes = 10 * 1024 * 1024;
  // http and https sources are fetched (never on the main thread) within these bounds.
  bool allowNetwork = false;
  double connectTimeout = 5;
  double totalTimeout = 10;
};

std::shared_ptr<uikit::UIImage> imageFromSource(const foundation::Value& source, const ImageSourceOptions& options = {});

}  // namespace runtime
