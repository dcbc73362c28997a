/*
 * Carries a load by URL from the caches to the network and back. loadImage asks memory first,
 * taking only a fresh copy under Revalidate, then goes to the serial decode queue to read the
 * disk. Only when both miss does it build a Fetch, which sends a request that is conditional when
 * a kept disk entry supplies validators. Fetch::answered turns the answer into cache work: a 304
 * renews the kept copy's validators and freshness, and a 200 is decoded and then stored in memory
 * and on disk unless Cache-Control says no-store. ImageLoadOperation carries the cancel flag and
 * the current download token between caller and fetch, and every outcome passes through one finish
 * closure that posts to the main queue.
 */
#include "platform/imageloading/ImageManager.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace imageloading {
namespace {

// Wraps the error in the library's own domain, so a caller such as the view can recognise a
// cancellation by domain and code together.
foundation::NSError loadingError(long long code, const std::string& description) {
  return foundation::NSError::make(kImageLoadingErrorDomain, code, description);
}

// One serial queue, made on first use and shared by every load, so the disk reads, decodes and
// cache writes posted to it run one item at a time.
dispatch::QueuePtr decodeQueue() {
  static auto queue = dispatch::Queue::serial("imageloading.decode");
  return queue;
}

// A missing header comes back as an empty string, so callers treat absent and empty alike.
std::string headerValue(const foundation::NSHTTPHeaderFields& headers, const std::string& name) {
  auto it = headers.find(name);  // names compare without regard to case
  return it == headers.end() ? std::string() : it->second;
}

// Lower-cases a copy before searching, so "Private, NO-STORE" becomes "private, no-store" and
// matches.
bool forbidsStoring(const foundation::NSHTTPHeaderFields& headers) {
  std::string control = headerValue(headers, "Cache-Control");
  for (auto& c : control) c = char(std::tolower(static_cast<unsigned char>(c)));
  return control.find("no-store") != std::string::npos;
}

}  // namespace

// The flag is set before the token is read. A token that setDownload stores later therefore sees
// the flag and cancels itself. The token is copied out under the lock and cancelled outside it, so
// the downloader's cancel runs without mutex_ held.
void ImageLoadOperation::cancel() {
  cancelled_ = true;
  std::shared_ptr<ImageDownloadToken> download;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download = download_;
  }
  if (download) download->cancel();
}

namespace {

// Wall-clock seconds, the same scale that ImageFreshness and isFresh are given throughout this
// file.
double wallSeconds() { return dispatch::Clock::wallMillisSince1970() / 1000; }

// Every place here that turns downloaded or disk bytes into a picture goes through this one call,
// so the same decode options and pixel bound apply everywhere.
std::shared_ptr<uikit::UIImage> decodeEntry(const foundation::NSData& data) {
  return uikit::UIImage::imageWithData(data, uikit::UIImageDecodingOptions{1, kImageCacheMaxPixels, true});
}

// One load past the caches: a request (conditional when validators are given), and
// what its answer means for the cache. A 304 whose kept copy no longer decodes drops
// the entry and asks once more without validators; that answer is the result.
struct Fetch : std::enable_shared_from_this<Fetch> {
  using Finish = std::function<void(std::shared_ptr<uikit::UIImage>, std::optional<foundation::NSError>, ImageCacheType)>;
  foundation::NSURL url;
  // The cache key, which is the URL's absolute string.
  std::string key;
  ImageDownloadOptions download;
  ImageDownloader::Progress progress;
  Finish finish;
  // Shared with the caller, so a cancel reaches the current download token and also stops the one
  // retry.
  std::shared_ptr<ImageLoadOperation> operation;

  Fetch(foundation::NSURL u, std::string k, ImageDownloadOptions d, ImageDownloader::Progress p, Finish f,
        std::shared_ptr<ImageLoadOperation> o)
      : url(std::move(u)), key(std::move(k)), download(std::move(d)), progress(std::move(p)), finish(std::move(f)),
        operation(std::move(o)) {}

  // Runs on the decode queue; the token is handed to the operation so that a cancel reaches it.
  void start(std::optional<DiskEntry> kept, bool mayRepeat) {
    // A copy, so the conditional headers added below never carry over into the repeat that asks
    // without validators.
    ImageDownloadOptions options = download;
    ImageValidators sent;
    if (kept) {
      sent = kept->validators;
      if (!sent.eTag.empty()) options.extraHeaders["If-None-Match"] = sent.eTag;
      if (!sent.lastModified.empty()) options.extraHeaders["If-Modified-Since"] = sent.lastModified;
    }
    // Kept so that a 304 carrying no freshness headers of its own can reuse the old lifetime.
    const ImageFreshness keptFreshness = kept ? kept->freshness : ImageFreshness{};
    // The capture keeps this Fetch alive until its answer has been handled.
    auto self = shared_from_this();
    auto token = ImageDownloader::shared().downloadURL(url, options, progress, [=](const ImageDownloadResult& result) {
      // The downloader's callback thread is left at once, and the answer is handled on the decode
      // queue alongside the cache work of other loads.
      decodeQueue()->async([=] { self->answered(result, sent, keptFreshness, mayRepeat); });
    });
    // Stored only after downloadURL returns; a cancel that lands between the two is picked up
    // inside setDownload.
    operation->setDownload(token);
  }

  void answered(const ImageDownloadResult& result, const ImageValidators& sent, const ImageFreshness& keptFreshness,
                bool mayRepeat) {
    auto& cache = ImageCache::shared();
    // A download error, cancellation included, ends the load without touching either cache.
    if (result.error) return finish(nullptr, result.error, ImageCacheType::None);
    const double now = wallSeconds();
    if (result.statusCode == 304) {
      // The cache type returned tells which copy answered the 304, memory first and then disk.
      ImageCacheType type = ImageCacheType::Memory;
      auto image = cache.imageFromMemory(key);
      if (!image) {
        type = ImageCacheType::Disk;
        image = cache.imageFromDisk(key);  // a copy that no longer decodes is dropped here
      }
      if (!image) {
        // Only the first conditional answer may repeat, and only while the load is not cancelled.
        // The repeat passes mayRepeat false and no validators, so a server that answers 304 again
        // ends in NotCached rather than a loop.
        if (mayRepeat && !operation->isCancelled()) {
          // Removing the entry first means the unconditional answer stores a new copy instead of
          // renewing a broken one.
          cache.removeImage(key);
          return start(std::nullopt, false);
        }
        return finish(nullptr, loadingError(ImageLoadingErrorNotCached, "the kept image is gone"), ImageCacheType::None);
      }
      // The answer's own headers say how long the copy is fresh again; without any, it keeps its lifetime.
      ImageFreshness renewed{now, hasFreshnessHeaders(result.headers) ? freshnessLifetime(result.headers, now)
                                                                      : keptFreshness.lifetime};
      // Validators the 304 repeats or changes replace the ones sent, and absent ones are kept:
      // ETag "v1" sent and a 304 without an ETag leaves "v1".
      ImageValidators validators = sent;
      if (auto eTag = headerValue(result.headers, "ETag"); !eTag.empty()) validators.eTag = eTag;
      if (auto modified = headerValue(result.headers, "Last-Modified"); !modified.empty())
        validators.lastModified = modified;
      // Renews only the metadata; the picture bytes stay as they were.
      cache.renew(key, validators, renewed);
      return finish(image, std::nullopt, type);
    }
    // Decoded before anything is stored, so bytes that are not a picture reach neither cache.
    auto image = decodeEntry(*result.data);
    if (!image)
      return finish(nullptr, loadingError(ImageLoadingErrorNotAnImage, "the data is not an image"),
                    ImageCacheType::None);
    // no-store also removes any earlier copy, so afterwards neither memory nor disk holds this
    // URL.
    if (forbidsStoring(result.headers)) {
      cache.removeImage(key);
    } else {
      // Both caches get the same freshness, stamped with the time the answer was handled.
      const ImageFreshness freshness{now, freshnessLifetime(result.headers, now)};
      cache.storeInMemory(key, image, freshness);
      cache.storeOnDisk(key, *result.data,
                        ImageValidators{headerValue(result.headers, "ETag"), headerValue(result.headers, "Last-Modified")},
                        freshness);
    }
    // Reports None although the picture was just stored, because it came from the network.
    finish(image, std::nullopt, ImageCacheType::None);
  }
};

}  // namespace

// cancel sets the flag before taking mutex_, and this check runs under mutex_. So either cancel
// finds this token or this check finds the flag, and a cancel is never lost.
void ImageLoadOperation::setDownload(std::shared_ptr<ImageDownloadToken> token) {
  std::lock_guard<std::mutex> lock(mutex_);
  download_ = std::move(token);
  // A cancel that came while the download was being made reaches it now.
  if (isCancelled()) download_->cancel();
}

std::shared_ptr<ImageLoadOperation> ImageManager::loadImage(const foundation::NSURL& url,
                                                            const ImageLoadOptions& options,
                                                            ImageDownloader::Progress progress, Completion completion) {
  auto operation = std::make_shared<ImageLoadOperation>();
  // The absolute URL string keys both caches and names the disk file.
  const std::string key = url.absoluteString();
  // Every path ends here, once, on the main queue.
  auto finish = [operation, completion](std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError> error,
                                        ImageCacheType type) {
    // Posting even for a memory hit keeps the completion asynchronous. The cancel flag is read on
    // the main queue, so a cancel made before this point turns any result into a cancellation
    // error.
    dispatch::Queue::main()->async([=] {
      if (!completion) return;
      if (operation->isCancelled())
        completion(nullptr, loadingError(ImageLoadingErrorCancelled, "cancelled"), ImageCacheType::None);
      else
        completion(image, error, type);
    });
  };
  auto& cache = ImageCache::shared();

  const bool revalidate = options.cachePolicy == ImageCachePolicy::Revalidate;
  // "web" takes a copy from memory only while it is fresh.
  if (auto image = revalidate ? cache.freshImageFromMemory(key, wallSeconds()) : cache.imageFromMemory(key)) {
    finish(image, std::nullopt, ImageCacheType::Memory);
    return operation;
  }
  decodeQueue()->async([=] {
    // A load cancelled before the decode queue reached it stops here, and finish reports the
    // cancellation.
    if (operation->isCancelled()) return finish(nullptr, std::nullopt, ImageCacheType::None);
    auto& cache = ImageCache::shared();
    std::optional<DiskEntry> kept;
    // CacheFirst and CacheOnly accept a disk copy of any age. Revalidate reads the whole entry so
    // that its validators and freshness are at hand.
    if (!revalidate) {
      if (auto image = cache.imageFromDisk(key)) return finish(image, std::nullopt, ImageCacheType::Disk);
      if (options.cachePolicy == ImageCachePolicy::CacheOnly)
        return finish(nullptr, loadingError(ImageLoadingErrorNotCached, "the image is not cached"), ImageCacheType::None);
    } else {
      kept = cache.entryFromDisk(key);
      // A fresh disk copy goes back into memory with its stored freshness, so the next Revalidate
      // load takes it from memory until it goes stale.
      if (kept && kept->freshness.isFresh(wallSeconds())) {
        if (auto image = decodeEntry(kept->data)) {
          cache.storeInMemory(key, image, kept->freshness);
          return finish(image, std::nullopt, ImageCacheType::Disk);
        }
        cache.removeImage(key);  // fresh but no longer a picture: asked for whole
        kept.reset();
      }
    }

    // Only the download options are copied; the cache policy is used in this function alone.
    ImageDownloadOptions download;
    download.priority = options.priority;
    download.retryFailed = options.retryFailed;
    download.handleCookies = options.handleCookies;
    download.extraHeaders = options.extraHeaders;
    download.requestModifier = options.requestModifier;
    download.requestModifierIdentity = options.requestModifierIdentity;
    // Only a load that kept an entry may repeat after a 304 that finds nothing, since an
    // unconditional request has no validators to drop.
    const bool conditional = kept.has_value();
    auto fetch = std::make_shared<Fetch>(url, key, download, progress, finish, operation);
    fetch->start(std::move(kept), conditional);
  });
  return operation;
}

// A function-local static, made on the first call.
ImagePrefetcher& ImagePrefetcher::shared() {
  static ImagePrefetcher prefetcher;
  return prefetcher;
}

void ImagePrefetcher::prefetchURLs(const std::vector<foundation::NSURL>& urls,
                                   const std::map<std::string, std::string>& headers,
                                   std::function<void(std::size_t)> done) {
  // URLs beyond kMaxURLsPerCall are ignored: of 300 URLs only the first 256 load, and done counts
  // at most 256.
  const std::size_t count = std::min(urls.size(), kMaxURLsPerCall);
  struct Tally {
    std::size_t left, cached = 0;
  };
  // Shared by every completion. Those completions run on the main queue, so the counts change on
  // one queue only.
  auto tally = std::make_shared<Tally>(Tally{count});
  // With nothing to load no completion would ever fire, so done is posted directly to keep it
  // asynchronous and on the main queue.
  if (count == 0) {
    if (done) dispatch::Queue::main()->async([done] { done(0); });
    return;
  }
  ImageLoadOptions options;
  options.priority = ImageDownloadPriority::Low;
  options.extraHeaders = headers;
  // A prefetch asks again for URLs that failed before.
  options.retryFailed = true;
  for (std::size_t i = 0; i < count; ++i)
    ImageManager::loadImage(urls[i], options, nullptr,
                            [tally, done](std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError>,
                                          ImageCacheType) {
                              // A failed or cancelled load counts toward left but not toward
                              // cached, so 3 URLs with one 404 call done(2).
                              if (image) ++tally->cached;
                              if (--tally->left == 0 && done) done(tally->cached);
                            });
}

}  // namespace imageloading
