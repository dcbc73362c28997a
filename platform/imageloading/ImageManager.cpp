#include "platform/imageloading/ImageManager.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/Queue.h"

namespace imageloading {
namespace {

foundation::NSError loadingError(long long code, const std::string& description) {
  return foundation::NSError::make(kImageLoadingErrorDomain, code, description);
}

dispatch::QueuePtr decodeQueue() {
  static auto queue = dispatch::Queue::serial("imageloading.decode");
  return queue;
}

std::string headerValue(const foundation::NSHTTPHeaderFields& headers, const std::string& name) {
  auto it = headers.find(name);  // names compare without regard to case
  return it == headers.end() ? std::string() : it->second;
}

bool forbidsStoring(const foundation::NSHTTPHeaderFields& headers) {
  std::string control = headerValue(headers, "Cache-Control");
  for (auto& c : control) c = char(std::tolower(static_cast<unsigned char>(c)));
  return control.find("no-store") != std::string::npos;
}

}  // namespace

void ImageLoadOperation::cancel() {
  cancelled_ = true;
  std::shared_ptr<ImageDownloadToken> download;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download = download_;
  }
  if (download) download->cancel();
}

std::shared_ptr<ImageLoadOperation> ImageManager::loadImage(const foundation::NSURL& url,
                                                            const ImageLoadOptions& options,
                                                            ImageDownloader::Progress progress, Completion completion) {
  auto operation = std::make_shared<ImageLoadOperation>();
  const std::string key = url.absoluteString();
  // Every path ends here, once, on the main queue.
  auto finish = [operation, completion](std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError> error,
                                        ImageCacheType type) {
    dispatch::Queue::main()->async([=] {
      if (!completion) return;
      if (operation->isCancelled())
        completion(nullptr, loadingError(ImageLoadingErrorCancelled, "cancelled"), ImageCacheType::None);
      else
        completion(image, error, type);
    });
  };
  auto& cache = ImageCache::shared();

  if (options.cachePolicy != ImageCachePolicy::Revalidate) {
    if (auto image = cache.imageFromMemory(key)) {
      finish(image, std::nullopt, ImageCacheType::Memory);
      return operation;
    }
  }
  decodeQueue()->async([=] {
    if (operation->isCancelled()) return finish(nullptr, std::nullopt, ImageCacheType::None);
    auto& cache = ImageCache::shared();
    std::optional<DiskEntry> cached;
    if (options.cachePolicy != ImageCachePolicy::Revalidate) {
      if (auto image = cache.imageFromDisk(key)) return finish(image, std::nullopt, ImageCacheType::Disk);
      if (options.cachePolicy == ImageCachePolicy::CacheOnly)
        return finish(nullptr, loadingError(ImageLoadingErrorNotCached, "the image is not cached"), ImageCacheType::None);
    } else {
      cached = cache.entryFromDisk(key);
    }

    ImageDownloadOptions download;
    download.priority = options.priority;
    download.retryFailed = options.retryFailed;
    download.handleCookies = options.handleCookies;
    download.extraHeaders = options.extraHeaders;
    download.requestModifier = options.requestModifier;
    download.requestModifierIdentity = options.requestModifierIdentity;
    if (cached) {
      if (!cached->validators.eTag.empty()) download.extraHeaders["If-None-Match"] = cached->validators.eTag;
      if (!cached->validators.lastModified.empty())
        download.extraHeaders["If-Modified-Since"] = cached->validators.lastModified;
    }
    auto token = ImageDownloader::shared().downloadURL(
        url, download, progress, [=](const ImageDownloadResult& result) {
          decodeQueue()->async([=] {
            auto& cache = ImageCache::shared();
            if (result.error) return finish(nullptr, result.error, ImageCacheType::None);
            if (result.statusCode == 304) {
              if (auto image = cache.imageFromMemory(key)) return finish(image, std::nullopt, ImageCacheType::Memory);
              if (auto image = cache.imageFromDisk(key)) return finish(image, std::nullopt, ImageCacheType::Disk);
              return finish(nullptr, loadingError(ImageLoadingErrorNotCached, "the kept image is gone"),
                            ImageCacheType::None);
            }
            auto image = uikit::UIImage::imageWithData(*result.data, uikit::UIImageDecodingOptions{1, kImageCacheMaxPixels, true});
            if (!image)
              return finish(nullptr, loadingError(ImageLoadingErrorNotAnImage, "the data is not an image"),
                            ImageCacheType::None);
            if (forbidsStoring(result.headers)) {
              cache.removeImage(key);
            } else {
              cache.storeInMemory(key, image);
              cache.storeOnDisk(key, *result.data,
                                ImageValidators{headerValue(result.headers, "ETag"),
                                                headerValue(result.headers, "Last-Modified")});
            }
            finish(image, std::nullopt, ImageCacheType::None);
          });
        });
    std::lock_guard<std::mutex> lock(operation->mutex_);
    operation->download_ = token;
    // A cancel that came while the download was being made reaches it now.
    if (operation->isCancelled()) token->cancel();
  });
  return operation;
}

ImagePrefetcher& ImagePrefetcher::shared() {
  static ImagePrefetcher prefetcher;
  return prefetcher;
}

void ImagePrefetcher::prefetchURLs(const std::vector<foundation::NSURL>& urls,
                                   const std::map<std::string, std::string>& headers,
                                   std::function<void(std::size_t)> done) {
  const std::size_t count = std::min(urls.size(), kMaxURLsPerCall);
  struct Tally {
    std::size_t left, cached = 0;
  };
  auto tally = std::make_shared<Tally>(Tally{count});
  if (count == 0) {
    if (done) dispatch::Queue::main()->async([done] { done(0); });
    return;
  }
  ImageLoadOptions options;
  options.priority = ImageDownloadPriority::Low;
  options.extraHeaders = headers;
  options.retryFailed = true;
  for (std::size_t i = 0; i < count; ++i)
    ImageManager::loadImage(urls[i], options, nullptr,
                            [tally, done](std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError>,
                                          ImageCacheType) {
                              if (image) ++tally->cached;
                              if (--tally->left == 0 && done) done(tally->cached);
                            });
}

}  // namespace imageloading
