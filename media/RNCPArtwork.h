#pragma once
// Artwork of list items: fetched (http, https or files; certificates checked),
// decoded under a pixel cap, never on the main thread, at most four at a time
// across the process. Any failure gives none.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIImage.h"

namespace media {

struct RNCPArtworkLimits {
  double connectTimeout = 5;  // seconds
  double totalTimeout = 10;   // seconds
  std::int64_t maxBytes = 10 * 1024 * 1024;
  std::size_t maxPixels = 4096 * 4096;
  static constexpr long kConcurrentFetches = 4;
};

class RNCPArtwork {
 public:
  using Image = std::shared_ptr<uikit::UIImage>;
  // Blocks the calling (non-main) thread; none on the main thread.
  static Image fetch(const std::string& urlText);
  // Fetches all in parallel from a thread that may block, in the given order.
  static std::vector<Image> fetchAll(const std::vector<std::string>& urls);
  // Fetches on the global queue; `apply` runs on the main queue with what came.
  static void fetchThenOnMain(const std::string& urlText, std::function<void(Image)> apply);
  // The image redrawn at its own size and the screen's scale, clipped to a rounded rectangle.
  static Image imageWithRoundedCornersSizeUsingImage(double cornerRadius, const Image& image);
};

}  // namespace media
