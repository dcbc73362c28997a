#pragma once
// Loads a picture by URL through the shared cache and downloader, by a caching
// policy: cache first (a cached picture is used as it is), revalidating (a cached
// picture is used while its HTTP freshness lasts, then asked after with its
// validators: 304 keeps and renews it, 200 replaces it, and "no-store" keeps
// nothing), or cache only (no request at all). Pictures are
// decoded off the main queue; every completion is called once, on the main queue.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <functional>
#include <memory>
#include <optional>

#include "platform/imageloading/ImageCache.h"
#include "platform/imageloading/ImageDownloader.h"

namespace imageloading {

enum class ImageCachePolicy { CacheFirst, Revalidate, CacheOnly };

struct ImageLoadOptions {
  ImageDownloadPriority priority = ImageDownloadPriority::Default;
  ImageCachePolicy cachePolicy = ImageCachePolicy::CacheFirst;
  bool retryFailed = false;
  bool handleCookies = false;
  std::map<std::string, std::string> extraHeaders;
  RequestModifier requestModifier;
  std::string requestModifierIdentity;  // see ImageDownloadOptions
};

enum class ImageCacheType { None, Memory, Disk };

class ImageLoadOperation {
 public:
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }

  // The download the load now waits on; a cancel that came first reaches it at once.
  void setDownload(std::shared_ptr<ImageDownloadToken> token);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::shared_ptr<ImageDownloadToken> download_;
};

class ImageManager {
 public:
  using Completion = std::function<void(std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError> error,
                                        ImageCacheType cacheType)>;
  // A cancelled load completes with ImageLoadingErrorCancelled.
  static std::shared_ptr<ImageLoadOperation> loadImage(const foundation::NSURL& url, const ImageLoadOptions& options,
                                                       ImageDownloader::Progress progress, Completion completion);
};

// Loads pictures into the cache ahead of time, at low priority.
class ImagePrefetcher {
 public:
  static inline constexpr std::size_t kMaxURLsPerCall = 256;
  static ImagePrefetcher& shared();
  // `headers` go on these downloads only. Calls `done` on the main queue with the
  // number of pictures that are cached once every one has finished.
  void prefetchURLs(const std::vector<foundation::NSURL>& urls, const std::map<std::string, std::string>& headers = {},
                    std::function<void(std::size_t cached)> done = nullptr);
};

}  // namespace imageloading
