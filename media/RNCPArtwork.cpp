/*
 * Runs a process-wide artwork fetcher. fetch and fetchThenOnMain hand requests to a Scheduler that
 * is never destroyed. The Scheduler keeps one waiting queue per list name and runs up to
 * kConcurrentFetches worker loops on the global dispatch queue. Each worker picks a list under one
 * mutex, then fetches and decodes outside it through fetchNow and prepare, and calls the request's
 * done outside the lock. Cancelling a batch sets its flag and pulls its waiting entries; the
 * connection flag decides whether workers start. prepare reads the picture's header size so that a
 * corner radius given for the full picture fits the reduced one.
 */
#include "media/RNCPArtwork.h"

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIGraphics.h"

namespace media {
namespace {

using Image = RNCPArtwork::Image;
using Done = RNCPArtwork::Done;

// Holds all waiting entries, per-list counts and the worker count behind mutex_. Entries leave the
// queues only through a worker, cancel or reset, and each of those calls the entry's done.
class Scheduler {
 public:
  static Scheduler& shared() {
    static Scheduler* scheduler = new Scheduler;  // workers may outlive static destruction
    return *scheduler;
  }

  // Queues the request under its batch's list. It answers none at once instead when the batch is
  // null or cancelled, or when kMaximumWaiting entries already wait. The cancelled check shares
  // the mutex with cancel, so a request is either refused or queued early enough for cancel to
  // pull it out.
  void enqueue(const RNCPArtwork::BatchPtr& batch, RNCPArtwork::Request request, Done done) {
    bool refused = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refused = !batch || batch->isCancelled() || waiting_ >= RNCPArtworkLimits::kMaximumWaiting;
      if (!refused) {
        lists_[batch->list()].waiting.push_back(Entry{batch, std::move(request), std::move(done)});
        ++waiting_;
      }
    }
    if (refused) {
      // done runs after the lock is released, so it may call back into the scheduler without
      // deadlocking on the non-recursive mutex.
      if (done) done(nullptr);
      return;
    }
    spawnWorkers();
  }

  // Only waiting entries are removed here. An entry a worker already took is finished by that
  // worker, which skips the fetch when it sees the cancelled flag and answers none.
  void cancel(const RNCPArtwork::BatchPtr& batch) {
    if (!batch) return;
    std::vector<Done> answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = lists_.find(batch->list());
      if (it != lists_.end()) {
        auto& waiting = it->second.waiting;
        for (auto e = waiting.begin(); e != waiting.end();) {
          if (e->batch == batch) {
            answers.push_back(std::move(e->done));
            e = waiting.erase(e);
            --waiting_;
          } else {
            ++e;
          }
        }
        // The list's map entry goes only when nothing waits and no fetch of it runs, so a running
        // worker still finds it when it finishes.
        dropIfIdleLocked(it);
      }
    }
    for (auto& done : answers)
      if (done) done(nullptr);
  }

  void setShownList(std::optional<std::string> list) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shown_ = std::move(list);
    }
    // A newly shown list may have become eligible, so more workers may be needed.
    spawnWorkers();
  }

  void setConnected(bool connected) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = connected;
    }
    // Disconnecting starts nothing. Running loops stop at their next pick, because work picks only
    // while connected_ is set.
    if (connected) spawnWorkers();
  }

  // Answers every waiting entry with none and forgets the shown list and the rotation. Lists with
  // a fetch in flight stay, so that their worker's decrement finds them. running_ and workers_ are
  // left as they are for those workers to settle.
  void reset() {
    std::vector<Done> answers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = false;
      shown_.reset();
      lastServed_.clear();
      for (auto& [name, list] : lists_)
        for (auto& entry : list.waiting) answers.push_back(std::move(entry.done));
      for (auto it = lists_.begin(); it != lists_.end();) {
        it->second.waiting.clear();
        it = it->second.running ? std::next(it) : lists_.erase(it);
      }
      waiting_ = 0;
    }
    for (auto& done : answers)
      if (done) done(nullptr);
  }

  size_t waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  size_t running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(running_);
  }

 private:
  struct Entry {
    RNCPArtwork::BatchPtr batch;
    RNCPArtwork::Request request;
    Done done;
  };
  struct List {
    std::deque<Entry> waiting;
    long running = 0;
  };
  using Lists = std::map<std::string, List>;

  // Starts just enough loops that idle workers cover the waiting entries, up to
  // kConcurrentFetches. Example: 1 worker busy and 3 waiting gives workers_ - running_ = 0 < 3, so
  // loops are added until workers_ reaches 4. workers_ is raised before the dispatch, so two
  // callers cannot both count the same gap.
  void spawnWorkers() {
    long spawn = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!connected_) return;
      while (workers_ < RNCPArtworkLimits::kConcurrentFetches && static_cast<size_t>(workers_ - running_) < waiting_) {
        ++workers_;
        ++spawn;
      }
    }
    for (long i = 0; i < spawn; ++i) dispatch::Queue::global()->async([this] { work(); });
  }

  void dropIfIdleLocked(Lists::iterator it) {
    if (it->second.waiting.empty() && it->second.running == 0) lists_.erase(it);
  }

  // The next list to serve: the shown one first, then the others in turn after the last
  // one served. While another list waits, a list with all workers but one busy waits.
  Lists::iterator pickLocked() {
    // Counts the lists that have something waiting; with none, no worker has anything to take.
    size_t listsWaiting = 0;
    for (auto& [name, list] : lists_)
      if (!list.waiting.empty()) ++listsWaiting;
    if (listsWaiting == 0) return lists_.end();
    // One worker is always kept from the lists the car does not show, so that the shown
    // one, or a list that comes next, is never left behind addresses that stall.
    auto eligible = [&](const std::string& name, const List& list) {
      if (list.waiting.empty()) return false;
      // With kConcurrentFetches at 4, a list with 3 running is skipped unless it is the shown one
      // and no other list waits. A list the car does not show therefore never runs more than 3 at
      // once.
      if (list.running < RNCPArtworkLimits::kConcurrentFetches - 1) return true;
      return shown_ && name == *shown_ && listsWaiting == 1;
    };
    if (shown_) {
      auto it = lists_.find(*shown_);
      if (it != lists_.end() && eligible(it->first, it->second)) return it;
    }
    // Starts at the first name after the last one served and wraps to the beginning. Each list is
    // checked once, so lists take turns in name order.
    auto start = lists_.upper_bound(lastServed_);
    for (size_t step = 0; step < lists_.size(); ++step) {
      if (start == lists_.end()) start = lists_.begin();
      if (eligible(start->first, start->second)) return start;
      ++start;
    }
    return lists_.end();
  }

  // Loops until nothing eligible is left. workers_ drops under the same lock as the failed pick,
  // so spawnWorkers never counts a loop that is already leaving.
  void work() {
    for (;;) {
      Entry entry;
      std::string listName;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = connected_ ? pickLocked() : lists_.end();
        if (it == lists_.end()) {
          --workers_;
          return;
        }
        entry = std::move(it->second.waiting.front());
        it->second.waiting.pop_front();
        --waiting_;
        ++it->second.running;
        ++running_;
        listName = it->first;
        // Only lists other than the shown one move the rotation, so serving the shown list costs
        // the others no turn.
        if (it->first != (shown_ ? *shown_ : std::string())) lastServed_ = it->first;
      }
      // A batch cancelled after its entry was taken is answered none without a fetch.
      Image image = entry.batch->isCancelled() ? nullptr : fetchNow(entry.request);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        auto it = lists_.find(listName);
        if (it != lists_.end()) {
          --it->second.running;
          dropIfIdleLocked(it);
        }
      }
      // done is called after the counts are settled and outside the lock, with the picture or
      // null.
      if (entry.done) entry.done(std::move(image));
    }
  }

  // Only file, http and https URLs are read. The limits bound the connect time, the total time and
  // the byte count; no data or empty data gives none.
  static Image fetchNow(const RNCPArtwork::Request& request) {
    auto url = foundation::NSURL::URLWithString(request.url);
    if (!url) return nullptr;
    if (!url->isFileURL() && url->scheme() != "http" && url->scheme() != "https") return nullptr;
    RNCPArtworkLimits limits;
    foundation::NSDataReadingLimits reading;
    reading.timeoutIntervalForRequest = limits.connectTimeout;
    reading.timeoutIntervalForResource = limits.totalTimeout;
    reading.maximumLength = limits.maxBytes;
    auto data = foundation::dataWithContentsOfURL(*url, reading);
    if (!data || data->empty()) return nullptr;
    return RNCPArtwork::prepare(*data, request);
  }

  std::mutex mutex_;
  Lists lists_;
  size_t waiting_ = 0;
  long running_ = 0;
  long workers_ = 0;
  bool connected_ = false;
  std::optional<std::string> shown_;
  std::string lastServed_;
};

// Big-endian and little-endian reads of 2, 4 and 3 bytes; the callers check the buffer length
// first.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | (std::uint32_t(p[2]) << 16); }

}  // namespace

void RNCPArtwork::cancel(const BatchPtr& batch) {
  if (!batch) return;
  // Set before the waiting requests are taken out, so that none is queued after.
  batch->cancelled_.store(true, std::memory_order_release);
  // An entry enqueue already queued is pulled out here and answered none; later enqueues see the
  // flag and refuse.
  Scheduler::shared().cancel(batch);
}

void RNCPArtwork::fetch(const BatchPtr& batch, Request request, Done done) {
  Scheduler::shared().enqueue(batch, std::move(request), std::move(done));
}

// Checks cancellation twice. On the worker it skips the hop to the main queue when no picture came
// or the batch was cancelled. On the main queue it checks again, because the batch may be
// cancelled while the block waits. The captured batch keeps the batch alive until then.
void RNCPArtwork::fetchThenOnMain(const BatchPtr& batch, Request request, std::function<void(Image)> apply) {
  fetch(batch, std::move(request), [batch, apply = std::move(apply)](Image image) mutable {
    if (!image || batch->isCancelled()) return;
    dispatch::Queue::main()->async([batch, apply = std::move(apply), image] {
      if (!batch->isCancelled()) apply(image);
    });
  });
}

void RNCPArtwork::setShownList(std::optional<std::string> list) { Scheduler::shared().setShownList(std::move(list)); }
void RNCPArtwork::setCarConnected(bool connected) { Scheduler::shared().setConnected(connected); }
void RNCPArtwork::reset() { Scheduler::shared().reset(); }
std::size_t RNCPArtwork::waitingCount() { return Scheduler::shared().waiting(); }
std::size_t RNCPArtwork::runningCount() { return Scheduler::shared().running(); }

// Returns width then height from the format's header fields. A format it does not recognize, a
// buffer too short, or a JPEG whose segments cannot be walked gives {0, 0}.
std::pair<std::size_t, std::size_t> RNCPArtwork::headerPixelSize(const foundation::NSData& data) {
  const std::uint8_t* p = data.data();
  const size_t n = data.size();
  static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The IHDR chunk follows the signature, with the big-endian width at 16 and the height at 20.
  if (n >= 24 && std::equal(png, png + 8, p) && std::equal(p + 12, p + 16, "IHDR")) return {be32(p + 16), be32(p + 20)};
  // The GIF logical screen size is stored little-endian at 6 and 8.
  if (n >= 10 && (std::equal(p, p + 6, "GIF87a") || std::equal(p, p + 6, "GIF89a"))) return {le16(p + 6), le16(p + 8)};
  if (n >= 30 && std::equal(p, p + 4, "RIFF") && std::equal(p + 8, p + 12, "WEBP")) {
    // Lossy WebP stores 14-bit sizes at 26 and 28; the top two bits are a scale and are masked
    // off.
    if (std::equal(p + 12, p + 16, "VP8 ")) return {le16(p + 26) & 0x3fff, le16(p + 28) & 0x3fff};
    if (std::equal(p + 12, p + 16, "VP8L")) {
      // Lossless WebP packs width-1 and height-1 as 14 bits each after the signature byte at 20.
      // Example: a low field of 99 gives a width of 100.
      const std::uint32_t bits = le16(p + 21) | (le16(p + 23) << 16);
      return {(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    // Extended WebP stores the canvas width-1 and height-1 as 24-bit values.
    if (std::equal(p + 12, p + 16, "VP8X")) return {le24(p + 24) + 1, le24(p + 27) + 1};
    return {0, 0};
  }
  // Walks the segments after the start marker. Fill bytes are stepped over one at a time, and
  // markers with no length over two bytes. Other segments skip 2 plus their length until a
  // start-of-frame, whose header holds precision, then height at +5 and width at +7.
  if (n >= 4 && p[0] == 0xff && p[1] == 0xd8) {
    size_t at = 2;
    while (at + 4 <= n) {
      if (p[at] != 0xff) return {0, 0};
      const std::uint8_t marker = p[at + 1];
      if (marker == 0xff) {
        ++at;
        continue;
      }
      if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
        at += 2;
        continue;
      }
      const size_t length = be16(p + at + 2);
      // Start-of-frame markers fill 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC, which the JPEG
      // standard gives to other segments.
      const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
      if (frame) return at + 9 <= n ? std::pair<size_t, size_t>{be16(p + at + 7), be16(p + at + 5)} : std::pair<size_t, size_t>{0, 0};
      // A segment length counts its own two bytes, so a length under 2 makes the rest unreadable.
      if (length < 2) return {0, 0};
      at += 2 + length;
    }
  }
  return {0, 0};
}

RNCPArtwork::Image RNCPArtwork::prepare(const foundation::NSData& data, const Request& request) {
  RNCPArtworkLimits limits;
  Image image;
  // A scale that is not positive or not finite counts as 1.
  const double scale = request.scale > 0 && std::isfinite(request.scale) ? request.scale : 1;
  // A positive finite side asks for a thumbnail filling side×scale pixels. Otherwise the whole
  // picture is decoded. Both paths are capped at maxPixels.
  if (request.side > 0 && std::isfinite(request.side)) {
    uikit::UIImageThumbnailOptions options;
    // The small epsilon keeps a product that floating error puts a hair above a whole number from
    // gaining a pixel. Example: side 40 at scale 3 stays at 120.
    options.size.fillSide = static_cast<size_t>(std::ceil(request.side * scale - 1e-6));
    options.maxSourcePixels = limits.maxPixels;
    options.maxWholeDecodePixels = limits.maxPixels;
    options.scale = scale;
    image = uikit::UIImage::thumbnailWithData(data, options);
  } else {
    uikit::UIImageDecodingOptions options;
    options.maxPixels = limits.maxPixels;
    image = uikit::UIImage::imageWithData(data, options);
  }
  // A radius that is zero, negative or NaN leaves the picture unrounded, as does a decode without
  // a CGImage.
  if (!image || !image->CGImage() || !(request.cornerRadius > 0)) return image;
  // The radius is in points of the full picture (its pixels at scale 1): scaled by how
  // much the picture was reduced, in points of the reduced one.
  auto [width, height] = headerPixelSize(data);
  const double kept = double(image->CGImage()->width()) * double(image->CGImage()->height());
  // Example: a 1000×1000 source kept at 300×300 gives factor sqrt(90000/1000000) = 0.3. Radius 100
  // on an image of scale 3 becomes 100·0.3/3 = 10 points, which is 30 pixels, the same 10% of the
  // side. An unreadable header gives factor 1.
  const double factor = width && height ? std::sqrt(kept / (double(width) * double(height))) : 1;
  return imageWithRoundedCornersSizeUsingImage(request.cornerRadius * factor / image->scale(), image);
}

// The context takes the image's point size and scale, so the result keeps its pixel count. The
// radius is in points of this image.
RNCPArtwork::Image RNCPArtwork::imageWithRoundedCornersSizeUsingImage(double cornerRadius, const Image& image) {
  if (!image) return nullptr;
  auto size = image->size();
  uikit::UIGraphicsBeginImageContextWithOptions(size, false, image->scale());
  uikit::UIBezierPath::bezierPathWithRoundedRectCornerRadius(coregraphics::CGRect{{0, 0}, size}, cornerRadius).addClip();
  image->drawInRect(coregraphics::CGRect{{0, 0}, size});
  auto rounded = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return rounded;
}

}  // namespace media
