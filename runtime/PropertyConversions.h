#pragma once
// How the runtime reads the bundle's view properties: processed colours (a 32-bit
// 0xAARRGGBB number), image sources (an asset name, a file URL or a data URI, as a
// string or under "uri") and resize modes.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/coregraphics/CGColor.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

namespace runtime {

// Data URIs and files that the image conversion takes are at most this large.
inline constexpr std::size_t kMaxConvertedImageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxConvertedImagePixels = 25'000'000;

// Nullopt for null and for anything that is not a number in 0..2^32-1.
std::optional<coregraphics::CGColor> colorFromValue(const foundation::Value& value);
// Null when the value names nothing that decodes. Remote URLs are not loaded here.
std::shared_ptr<uikit::UIImage> imageFromValue(const foundation::Value& value);
// "cover", "contain", "stretch", "center"; nullopt for anything else.
std::optional<uikit::UIViewContentMode> contentModeFromResizeMode(const foundation::Value& value);

}  // namespace runtime
