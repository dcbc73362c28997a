#include "QuorviWidgetExtension/Provider.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "QuorviWidgetExtension/BackgroundColor.h"
#include "QuorviWidgetExtension/WidgetGeometry.h"
#include "app/UIImageColors.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

namespace {
coregraphics::CGColor colorOf(RGB rgb) {
  return {rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1};
}

}  // namespace

ImageCache& ImageCache::shared() {
  static ImageCache cache;
  return cache;
}

Picture ImageCache::obtain(const std::string& url, const Need& need, const Loader& load,
                           std::chrono::nanoseconds maxWait) {
  std::shared_ptr<Pending> pending;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& entry : entries_)
      if (entry.url == url && entry.side >= need.side && (entry.colors || !need.colors))
        return Picture{entry.image, entry.colors, entry.side, nullptr};
    auto reading = pending_.find(url);
    // A read for a smaller place would not do: this caller reads for itself.
    if (reading != pending_.end() && reading->second->need.side >= need.side) {
      pending = reading->second;
      if (waitObserver_) waitObserver_(url);
      // The other read is bounded by its own limits; this wait by the caller's.
      loaded_.wait_for(lock, maxWait, [&] { return pending->done; });
      return pending->done ? pending->picture : Picture{};
    }
    if (reading == pending_.end()) {
      pending = std::make_shared<Pending>();
      pending->need = need;
      pending_[url] = pending;
    }
  }
  Picture picture = load ? load() : Picture{};
  if (pending) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending->done = true;
      pending->picture = picture;
      pending_.erase(url);
    }
    loaded_.notify_all();
  }
  return picture;
}

void ImageCache::keep(const std::vector<std::pair<std::string, Picture>>& pictures) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& kept : pictures) {
    const auto& [url, picture] = kept;
    if (!picture) continue;
    std::erase_if(entries_, [&](const CachedImage& entry) { return entry.url == kept.first; });
    entries_.push_back(CachedImage{url, picture.image, picture.colors, picture.side});
  }
  if (entries_.size() > kCapacity) entries_.erase(entries_.begin(), entries_.end() - kCapacity);
}

std::vector<std::string> ImageCache::urls() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& entry : entries_) out.push_back(entry.url);
  return out;
}

std::vector<CachedImage> ImageCache::entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void ImageCache::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

void ImageCache::setWaitObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitObserver_ = std::move(observer);
}

uikit::codec::ThumbnailSize PictureLimits::colorPictureSize() {
  uikit::codec::ThumbnailSize size = widgetPictureSize();
  const double scale = uikit::UIScreen::mainScreen().scale();
  size.fitSide = static_cast<std::size_t>(std::ceil(rawValue(UIImageColorsQuality::high) * scale - 1e-9));
  return size;
}

namespace {
// The largest side in points that the families give the first item's artwork or a tile.
double largestPlace(bool artwork) {
  // The artwork of a first item with only a name is the largest in the small family.
  Item nameOnly;
  nameOnly.name = "x";
  double points = 0;
  for (auto family : {widgetkit::WidgetFamily::systemSmall, widgetkit::WidgetFamily::systemMedium,
                      widgetkit::WidgetFamily::systemLarge}) {
    const auto size = widgetkit::widgetFamilySize(family);
    const auto g = computeGeometry(family, size.width, size.height, nameOnly);
    // The small family draws no tiles.
    if (artwork) points = std::max(points, g.artworkSide);
    else if (family != widgetkit::WidgetFamily::systemSmall) points = std::max(points, g.tileSide);
  }
  return points;
}

uikit::codec::ThumbnailSize drawnSize(double points) {
  const double scale = uikit::UIScreen::mainScreen().scale();
  uikit::codec::ThumbnailSize size;
  size.fillSide = static_cast<std::size_t>(std::ceil(points * scale - 1e-9));
  size.maxSide = 4096;
  return size;
}
}  // namespace

uikit::codec::ThumbnailSize PictureLimits::widgetPictureSize() { return drawnSize(largestPlace(true)); }
uikit::codec::ThumbnailSize PictureLimits::tilePictureSize() { return drawnSize(largestPlace(false)); }

Picture loadPicture(const std::string& text, const PictureLimits& limits) {
  auto url = foundation::NSURL::URLWithString(text);
  if (!url) return {};
  foundation::NSDataReadingLimits reading;
  reading.timeoutIntervalForRequest = limits.connectTimeout;
  reading.timeoutIntervalForResource = limits.totalTimeout;
  reading.maximumLength = static_cast<std::int64_t>(limits.maxBytes);
  auto data = foundation::dataWithContentsOfURL(*url, reading);
  if (!data) return {};
  auto bytes = std::make_shared<const foundation::NSData>(std::move(*data));
  uikit::UIImageThumbnailOptions options;
  options.size = limits.size;
  options.maxSourcePixels = limits.maxPixels;
  options.maxWholeDecodePixels = limits.maxWholeDecodePixels;
  auto decoded = uikit::UIImage::thumbnailWithData(*bytes, options);
  if (!decoded) return {};
  return Picture{std::move(decoded), std::nullopt, limits.size.fillSide, std::move(bytes)};
}

std::optional<UIImageColors> pictureColors(const foundation::NSData& data, const PictureLimits& limits) {
  // The same routine as the app's "RNDominantColor", so a cover gives both the same background.
  return getColorsOfImageData(data.data(), data.size(), UIImageColorsQuality::high, limits.maxPixels);
}

coregraphics::CGColor defaultBackgroundColor() {
  static const coregraphics::CGColor color = colorOf(parseHexColor(kDefaultBackgroundHex));
  return color;
}

namespace {
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The refresh waits this long past its deadline for a read that has its bytes to
// finish decoding; decoding is bounded by the pixel limit, not by time.
constexpr std::chrono::seconds kDecodeGrace{10};

// One URL of a refresh: read once for every item that shows it.
struct Slot {
  explicit Slot(std::string u) : url(std::move(u)) {}
  std::string url;
  ImageCache::Need need;
  Picture picture;
  bool read = false;  // read by this refresh, which then caches it
  bool done = false;
};

// The reads of one refresh, shared with the tasks that make them (which a refresh
// that stops waiting leaves to finish on their own).
struct Reads {
  std::mutex mutex;
  std::vector<Slot> slots;
  std::size_t next = 0;
  // The bytes of the earliest picture read so far, while it may come first.
  std::shared_ptr<const foundation::NSData> firstData;
  std::size_t firstDataSlot = kNone;
  dispatch::Semaphore finished;

  // Called with the lock held, when a slot's picture is in.
  void settle(std::size_t i, Picture picture, bool read) {
    Slot& slot = slots[i];
    slot.done = true;
    slot.read = read && picture;
    bool earlier = false;
    for (std::size_t j = 0; j < i && !earlier; ++j) earlier = slots[j].done && slots[j].picture;
    if (picture && !earlier && i < firstDataSlot) {
      firstData = picture.data;
      firstDataSlot = firstData ? i : kNone;
    }
    picture.data.reset();
    slot.picture = std::move(picture);
  }
};
}  // namespace

SimpleEntry Provider::refresh(const RefreshOptions& options) {
  using namespace std::chrono;
  const auto deadline = dispatch::Clock::monotonic() + options.deadline;
  auto remaining = [deadline] { return duration_cast<nanoseconds>(deadline - dispatch::Clock::monotonic()); };
  auto load = [options](const std::string& url, const PictureLimits& limits) {
    return options.load ? options.load(url, limits) : loadPicture(url, limits);
  };
  // Limits for a read started now, for a place of `side` pixels; none when too little time is left.
  auto limitsNow = [remaining](std::size_t side) -> std::optional<PictureLimits> {
    const auto left = remaining();
    if (left < kMinimumReadTime) return std::nullopt;
    PictureLimits limits;
    limits.size.fillSide = side;
    // Every read ends by the refresh's deadline.
    const double seconds = duration<double>(left).count();
    limits.connectTimeout = std::min(limits.connectTimeout, seconds);
    limits.totalTimeout = std::min(limits.totalTimeout, seconds);
    return limits;
  };

  SimpleEntry entry;
  entry.date = dispatch::Clock::wall();
  entry.bgColor = defaultBackgroundColor();
  entry.texts = defaultTexts();
  std::optional<Shared> record;
  if (auto suite = foundation::NSUserDefaults::initWithSuiteName(kWidgetSuiteName))
    if (auto text = suite->stringForKey(kWidgetDataKey)) record = Shared::decode(*text);
  if (!record) {
    entry.items = placeholderItems();
    return entry;
  }
  entry.texts = record->texts;
  if (record->items.empty()) {
    entry.items = placeholderItems();
    return entry;
  }

  // The URLs of the items a family draws, each once, in item order; the first item's
  // place is the artwork, the others' tiles. Items past them have no picture.
  auto reads = std::make_shared<Reads>();
  std::vector<std::size_t> slotOf(record->items.size(), kNone);
  const std::size_t artworkSide = PictureLimits::widgetPictureSize().fillSide;
  const std::size_t tileSide = PictureLimits::tilePictureSize().fillSide;
  for (std::size_t k = 0; k < std::min(record->items.size(), kPictureItems); ++k) {
    const std::string& url = record->items[k].url;
    if (url.empty() || !foundation::NSURL::URLWithString(url)) continue;
    auto same = std::find_if(reads->slots.begin(), reads->slots.end(), [&](const Slot& s) { return s.url == url; });
    if (same == reads->slots.end()) same = reads->slots.insert(reads->slots.end(), Slot{url});
    same->need.side = std::max(same->need.side, k == 0 ? artworkSide : tileSide);
    slotOf[k] = static_cast<std::size_t>(same - reads->slots.begin());
  }
  // The first URL's picture is most likely the first picture: cached without its colours, it is read for them.
  if (!reads->slots.empty()) reads->slots.front().need.colors = true;

  // A few reads at once, each within the deadline: a host that never answers holds one.
  const std::size_t workers = std::min(kParallelReads, reads->slots.size());
  for (std::size_t w = 0; w < workers; ++w) {
    dispatch::Queue::global()->async([reads, load, limitsNow, remaining] {
      for (;;) {
        std::size_t i;
        std::string url;
        ImageCache::Need need;
        {
          std::lock_guard<std::mutex> lock(reads->mutex);
          if (reads->next >= reads->slots.size()) break;
          i = reads->next++;
          url = reads->slots[i].url;
          need = reads->slots[i].need;
        }
        bool read = false;
        Picture picture = ImageCache::shared().obtain(
            url, need,
            [&]() -> Picture {
              read = true;
              auto limits = limitsNow(need.side);
              if (!limits) return {};
              Picture loaded = load(url, *limits);
              loaded.side = need.side;
              return loaded;
            },
            std::max(nanoseconds(0), remaining()));
        std::lock_guard<std::mutex> lock(reads->mutex);
        reads->settle(i, std::move(picture), read);
      }
      reads->finished.signal();
    });
  }
  for (std::size_t w = 0; w < workers; ++w)
    if (!reads->finished.wait(std::max(nanoseconds(0), remaining()) + kDecodeGrace)) break;

  std::vector<Slot> slots;
  std::shared_ptr<const foundation::NSData> firstData;
  std::size_t firstDataSlot;
  {
    std::lock_guard<std::mutex> lock(reads->mutex);
    for (auto& slot : reads->slots) slots.push_back(slot.done ? slot : Slot{slot.url});
    firstData = std::move(reads->firstData);
    firstDataSlot = reads->firstDataSlot;
  }

  // The colours, once, from the first picture: from its bytes when this refresh read
  // it, from the cache when they were taken before, else read again for them.
  std::optional<UIImageColors> firstColors;
  auto first = std::find_if(slots.begin(), slots.end(), [](const Slot& s) { return bool(s.picture); });
  if (first != slots.end()) {
    if (first->picture.colors) {
      firstColors = first->picture.colors;
    } else {
      if (firstDataSlot != static_cast<std::size_t>(first - slots.begin())) firstData.reset();
      // A cached picture that comes first without its colours is read for them.
      if (!firstData && !first->read) {
        if (auto limits = limitsNow(first->need.side)) {
          Picture again = load(first->url, *limits);
          if (again) {
            again.side = first->need.side;
            first->picture = again;
            first->read = true;
            firstData = again.data;
          }
        }
      }
      if (firstData) firstColors = pictureColors(*firstData);
      first->picture.colors = firstColors;
    }
  }
  firstData.reset();

  // What this refresh read enters the cache in item order.
  std::vector<std::pair<std::string, Picture>> fresh;
  for (auto& slot : slots) {
    slot.picture.data.reset();
    if (slot.read && slot.picture) fresh.emplace_back(slot.url, slot.picture);
  }
  ImageCache::shared().keep(fresh);

  for (std::size_t k = 0; k < record->items.size(); ++k) {
    Item item = record->items[k];
    // The position of the item's own picture; an index from the record never survives.
    item.index.reset();
    if (slotOf[k] != kNone && slots[slotOf[k]].picture) {
      item.index = static_cast<long long>(entry.images.size());
      entry.images.push_back(slots[slotOf[k]].picture.image);
    }
    entry.items.push_back(std::move(item));
  }
  if (firstColors) {
    double luminance = relativeLuminance(parseHexColor(firstColors->backgroundHex));
    entry.luminance = luminance;
    entry.bgColor = colorOf(parseHexColor(adjustHexColor(firstColors->backgroundHex, backgroundStep(luminance))));
  }
  return entry;
}

SimpleEntry Provider::placeholder(const widgetkit::TimelineProviderContext&) {
  SimpleEntry entry;
  entry.date = dispatch::Clock::wall();
  entry.items = placeholderItems();
  entry.texts = defaultTexts();
  entry.bgColor = defaultBackgroundColor();
  return entry;
}

void Provider::getSnapshot(const widgetkit::TimelineProviderContext&, std::function<void(SimpleEntry)> completion) {
  completion(refresh());
}

void Provider::getTimeline(const widgetkit::TimelineProviderContext&,
                           std::function<void(widgetkit::Timeline<SimpleEntry>)> completion) {
  SimpleEntry entry = refresh();
  widgetkit::Timeline<SimpleEntry> timeline;
  for (int hour = 0; hour < 5; ++hour) {
    SimpleEntry dated = entry;
    dated.date = entry.date + std::chrono::hours(hour);
    timeline.entries.push_back(std::move(dated));
  }
  timeline.policy = widgetkit::TimelineReloadPolicy::atEnd();
  completion(std::move(timeline));
}
