#include "QuorviWidgetExtension/Provider.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "QuorviWidgetExtension/BackgroundColor.h"
#include "QuorviWidgetExtension/WidgetGeometry.h"
#include "app/UIImageColors.h"
#include "platform/dispatch/Clock.h"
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

std::shared_ptr<uikit::UIImage> ImageCache::lookup(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : entries_)
    if (entry.url == url) return entry.image;
  return nullptr;
}

void ImageCache::addLocked(const std::string& url, Picture picture) {
  entries_.push_back(CachedImage{url, std::move(picture.image), std::move(picture.colors)});
  if (entries_.size() > kCapacity) entries_.erase(entries_.begin());
}

void ImageCache::add(const std::string& url, Picture picture) {
  std::lock_guard<std::mutex> lock(mutex_);
  addLocked(url, std::move(picture));
}

Picture ImageCache::obtain(const std::string& url, const Loader& load, std::chrono::nanoseconds maxWait) {
  std::shared_ptr<Pending> pending;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& entry : entries_)
      if (entry.url == url) return Picture{entry.image, entry.colors};
    auto reading = pending_.find(url);
    if (reading != pending_.end()) {
      pending = reading->second;
      if (waitObserver_) waitObserver_(url);
      // The other read is bounded by its own limits; this wait by the caller's.
      loaded_.wait_for(lock, maxWait, [&] { return pending->done; });
      return pending->done ? pending->picture : Picture{};
    }
    pending = std::make_shared<Pending>();
    pending_[url] = pending;
  }
  Picture picture = load ? load() : Picture{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (picture) addLocked(url, picture);
    pending->done = true;
    pending->picture = picture;
    pending_.erase(url);
  }
  loaded_.notify_all();
  return picture;
}

std::vector<std::string> ImageCache::urls() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& entry : entries_) out.push_back(entry.url);
  return out;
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

uikit::codec::ThumbnailSize PictureLimits::widgetPictureSize() {
  // The artwork of a first item with only a name is the largest in the small family.
  Item nameOnly;
  nameOnly.name = "x";
  double points = 0;
  for (auto family : {widgetkit::WidgetFamily::systemSmall, widgetkit::WidgetFamily::systemMedium,
                      widgetkit::WidgetFamily::systemLarge}) {
    const auto size = widgetkit::widgetFamilySize(family);
    const auto g = computeGeometry(family, size.width, size.height, nameOnly);
    points = std::max({points, g.artworkSide, g.tileSide});
  }
  const double scale = uikit::UIScreen::mainScreen().scale();
  uikit::codec::ThumbnailSize size;
  size.fillSide = static_cast<std::size_t>(std::ceil(points * scale - 1e-9));
  size.maxSide = 4096;
  return size;
}

Picture loadPicture(const std::string& text, const PictureLimits& limits) {
  auto url = foundation::NSURL::URLWithString(text);
  if (!url) return {};
  foundation::NSDataReadingLimits reading;
  reading.timeoutIntervalForRequest = limits.connectTimeout;
  reading.timeoutIntervalForResource = limits.totalTimeout;
  reading.maximumLength = static_cast<std::int64_t>(limits.maxBytes);
  auto data = foundation::dataWithContentsOfURL(*url, reading);
  if (!data) return {};
  uikit::UIImageThumbnailOptions options;
  options.size = limits.colorSize;
  options.maxSourcePixels = limits.maxPixels;
  options.maxWholeDecodePixels = limits.maxWholeDecodePixels;
  auto decoded = uikit::UIImage::thumbnailWithData(*data, options);
  data.reset();
  if (!decoded) return {};
  Picture picture;
  picture.colors = getColors(*decoded, UIImageColorsQuality::high);
  auto drawn = uikit::codec::reduceImage(decoded->CGImage(), limits.size);
  if (!drawn) return {};
  picture.image = drawn == decoded->CGImage() ? decoded : uikit::UIImage::imageWithCGImage(std::move(drawn), 1);
  return picture;
}

coregraphics::CGColor defaultBackgroundColor() {
  static const coregraphics::CGColor color = colorOf(parseHexColor(kDefaultBackgroundHex));
  return color;
}

SimpleEntry Provider::refresh(const RefreshOptions& options) {
  using namespace std::chrono;
  const auto deadline = dispatch::Clock::monotonic() + options.deadline;
  auto remaining = [&] { return duration_cast<nanoseconds>(deadline - dispatch::Clock::monotonic()); };
  auto read = [&](const std::string& url) -> Picture {
    return ImageCache::shared().obtain(
        url,
        [&]() -> Picture {
          const auto left = remaining();
          if (left < kMinimumReadTime) return {};
          // Every read ends by the refresh's deadline.
          PictureLimits limits;
          const double seconds = duration<double>(left).count();
          limits.connectTimeout = std::min(limits.connectTimeout, seconds);
          limits.totalTimeout = std::min(limits.totalTimeout, seconds);
          return options.load ? options.load(url, limits) : loadPicture(url, limits);
        },
        std::max(nanoseconds(0), remaining()));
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
  std::optional<UIImageColors> firstColors;
  for (Item item : record->items) {
    // The position of the item's own picture; an index from the record never survives.
    item.index.reset();
    if (!item.url.empty() && foundation::NSURL::URLWithString(item.url)) {
      if (auto picture = read(item.url)) {
        item.index = static_cast<long long>(entry.images.size());
        if (entry.images.empty()) firstColors = picture.colors;
        entry.images.push_back(picture.image);
      }
    }
    entry.items.push_back(std::move(item));
  }
  if (entry.items.empty()) {
    entry.items = placeholderItems();
    return entry;
  }
  // The first picture's colours at `high`, taken from its working copy when it was decoded.
  if (!entry.images.empty() && firstColors) {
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
