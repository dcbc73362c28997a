#include "media/RNCPArtwork.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIGraphics.h"

namespace media {
namespace {

using Image = RNCPArtwork::Image;
using Done = std::function<void(Image)>;

// Requests wait here; at most kConcurrentFetches workers on the global queue take them in order.
class FetchQueue {
 public:
  static FetchQueue& shared() {
    static FetchQueue queue;
    return queue;
  }
  // Answers the number of requests ahead of this one; a full queue answers none at once.
  size_t enqueue(std::string url, Done done) {
    bool spawn = false;
    size_t ahead = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.size() >= kMaximumWaiting) {
        ahead = SIZE_MAX;
      } else {
        ahead = waiting_.size() + static_cast<size_t>(active_);
        waiting_.emplace_back(std::move(url), std::move(done));
        if (active_ < RNCPArtworkLimits::kConcurrentFetches) {
          ++active_;
          spawn = true;
        }
      }
    }
    if (ahead == SIZE_MAX) {
      done(nullptr);
      return 0;
    }
    if (spawn) dispatch::Queue::global()->async([this] { work(); });
    return ahead;
  }

  static constexpr size_t kMaximumWaiting = 4096;

 private:
  void work() {
    for (;;) {
      std::pair<std::string, Done> next;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty()) {
          --active_;
          return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      next.second(fetchNow(next.first));
    }
  }

  static Image fetchNow(const std::string& urlText) {
    auto url = foundation::NSURL::URLWithString(urlText);
    if (!url) return nullptr;
    if (!url->isFileURL() && url->scheme() != "http" && url->scheme() != "https") return nullptr;
    RNCPArtworkLimits limits;
    foundation::NSDataReadingLimits reading;
    reading.timeoutIntervalForRequest = limits.connectTimeout;
    reading.timeoutIntervalForResource = limits.totalTimeout;
    reading.maximumLength = limits.maxBytes;
    auto data = foundation::dataWithContentsOfURL(*url, reading);
    if (!data || data->empty()) return nullptr;
    uikit::UIImageDecodingOptions decoding;
    decoding.maxPixels = limits.maxPixels;
    return uikit::UIImage::imageWithData(*data, decoding);
  }

  std::mutex mutex_;
  std::deque<std::pair<std::string, Done>> waiting_;
  long active_ = 0;
};

// How long a batch may wait: every fetch ahead of its last one ends within its own bound.
std::chrono::seconds batchBound(size_t ahead) {
  RNCPArtworkLimits limits;
  auto perFetch = static_cast<long>(limits.totalTimeout + limits.connectTimeout) + 1;
  return std::chrono::seconds(perFetch * static_cast<long>(ahead / RNCPArtworkLimits::kConcurrentFetches + 1));
}

}  // namespace

RNCPArtwork::Image RNCPArtwork::fetch(const std::string& urlText) {
  if (urlText.empty() || dispatch::Queue::main()->isCurrent()) return nullptr;
  return fetchAll({urlText}).front();
}

std::vector<RNCPArtwork::Image> RNCPArtwork::fetchAll(const std::vector<std::string>& urls) {
  if (urls.empty() || dispatch::Queue::main()->isCurrent()) return std::vector<Image>(urls.size());
  struct Batch {
    std::mutex mutex;
    std::vector<Image> images;
    dispatch::Semaphore done{0};
  };
  auto batch = std::make_shared<Batch>();
  batch->images.resize(urls.size());
  size_t ahead = 0;
  for (size_t i = 0; i < urls.size(); ++i)
    ahead = FetchQueue::shared().enqueue(urls[i], [batch, i](Image image) {
      {
        std::lock_guard<std::mutex> lock(batch->mutex);
        batch->images[i] = std::move(image);
      }
      batch->done.signal();
    });
  auto bound = batchBound(ahead + 1);
  for (size_t count = 0; count < urls.size(); ++count)
    if (!batch->done.wait(bound)) return std::vector<Image>(urls.size());
  std::lock_guard<std::mutex> lock(batch->mutex);
  return batch->images;
}

void RNCPArtwork::fetchThenOnMain(const std::string& urlText, std::function<void(Image)> apply) {
  FetchQueue::shared().enqueue(urlText, [apply = std::move(apply)](Image image) mutable {
    dispatch::Queue::main()->async([apply = std::move(apply), image] { apply(image); });
  });
}

RNCPArtwork::Image RNCPArtwork::imageWithRoundedCornersSizeUsingImage(double cornerRadius, const Image& image) {
  if (!image) return nullptr;
  auto size = image->size();
  uikit::UIGraphicsBeginImageContextWithOptions(size, false, 0);
  uikit::UIBezierPath::bezierPathWithRoundedRectCornerRadius(coregraphics::CGRect{{0, 0}, size}, cornerRadius).addClip();
  image->drawInRect(coregraphics::CGRect{{0, 0}, size});
  auto rounded = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return rounded;
}

}  // namespace media
